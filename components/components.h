// components: what the three programs need of the platform's event loop,
// TCP sockets and inter-program signalling.
//
//   eventpump.h    Pause, LetEventsRun, WaitUntil/WaitFor, GuardedTimer
//   socketarray.h  SocketArray: indexed TCP elements, the five events,
//                  SendNow (the one direct write to a connection)
//   tlslistener.h  StartTlsListener / ReloadTlsListener: the encrypted
//                  listener set up from the settings, with its outcome
//   comcontrol.h   ComControl: one serial port, its carrier and line events
//   signallink.h   LinkTopic (publish items), LinkedItem (link to one),
//                  MainProgramLink (a server's link that links again)
//
// How to use (all of it on the one Qt event loop of a QCoreApplication):
//
//   Waits. Pause(0.5) lets events run for half a second; WaitFor(10, [&]{
//   return done; }) returns true as soon as `done` holds, false after 10 s.
//   A GuardedTimer t; t.Start(1000, [&]{ ... }) never re-enters its handler:
//   a tick during a Pause inside the handler is dropped.
//
//   Server sockets. SocketArray sock; fill sock.events (Accept, Receive,
//   Close, SendReady, Exception); SetLocalAddress("") (all) or a dotted
//   address; SetLocalPort(p) (0: any free port, read back ListeningPort());
//   Listen() gives 0, kErrAddressInUse (21048) or kErrAddressNotAvailable
//   (21049). In Accept(0, id) call sock.Accept(slot, id) to take the
//   connection on element `slot`; not taking it refuses the request (the
//   connection is closed when the handler returns). Receive(slot, bytes)
//   gets chunks of any size. Send(slot, bytes) gives 0, kErrWouldBlock
//   (21035: unsent output above the bound, nothing queued; SendReady(slot)
//   comes when output has drained below the bound, so send the pending
//   block again then) or kErrNotConnected (21057). Close(slot) lets queued
//   output go out, frees the element and gives kErrPeerGone (1005) when
//   the client had already gone; after a Close event use Destroy(slot).
//   Close is not raised for a Close you made yourself. State(slot): below
//   2 no open connection. Connect(i, host, port) goes out; the Connect
//   event or an Exception (21061 refused, 22001 host not found) follows.
//
//   Signalling link (its topics, items and values: linkprotocol.h). A
//   source: LinkTopic topic; topic.Publish(kMainTopic);
//   topic.SetItem("RavenPostToSMTP", "0"); every later SetItem reaches each
//   link of that item; topic.LinkOpened(item) tells when a program linked.
//   A destination: LinkedItem link; link.Changed = [](const std::string& t)
//   {...}; link.Open(kMainTopic, "RavenPostToPOP3", 600) gives 0 (Text()
//   then holds the source's current text; Changed is raised for every
//   later set) or kErrNoLinkAnswer (282) when nobody publishes the topic.
//   link.Ended is raised when the source's program goes away. A server's
//   MainProgramLink links the same way and links again by itself when the
//   main program goes away (Lost, Relinked, or GaveUp after GraceSeconds).
//   The folder
//   of the topics comes from the RAVENPOST_REGISTRY path, so tests with a
//   private store have private links.
//
//   Serial port. ComControl com; com.SetLineSettings("9600,N,8,1");
//   com.SetPortNumber(1) (device: setting ComDevice1 of "Ports"); Open()
//   gives 0 or an error number (both setters give kErrPortAlreadyOpen, 8005,
//   on an open port); Write, WaitingCount, ReadAll, DiscardInput,
//   CarrierPresent; Received fires when bytes arrive. Close() drops DTR.
#pragma once

#include "components/eventpump.h"
#include "components/signallink.h"
#include "components/comcontrol.h"
#include "components/socketarray.h"
