// The signalling link between the three programs: small text items that a
// source publishes under a topic ("RavenPost|FrmServer") and that other
// programs link to. Each topic is a local socket in a private folder
// (mode 0700) derived from the configuration store's path, so two
// installations never hear each other and no other user can connect.
// Opening a link to a topic nobody publishes fails with 282.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "components/eventpump.h"
#include "components/linkprotocol.h"

class QLocalServer;
class QLocalSocket;

namespace ravenpost {

inline constexpr int kErrNoLinkAnswer = 282;    // no program answers for the topic
inline constexpr int kErrLinkTopicInUse = 283;  // a running program publishes the topic already
inline constexpr int kErrLinkNoItem = 285;      // the source knows no such item
inline constexpr int kErrLinkFolder = 286;      // the private link folder is unusable

// The private folder of this installation's links (created 0700 on first
// use; empty when it cannot be made safe: not ours, not private, a link).
std::string LinkFolder();
// The socket path of a topic (topics match ignoring case).
std::string LinkTopicPath(const std::string& topic);

// True when a running program publishes `topic` (a program that died
// leaves a socket nobody answers on).
bool TopicPublished(const std::string& topic);

// The source side: a topic with its items.
class LinkTopic {
 public:
  LinkTopic();
  ~LinkTopic();
  LinkTopic(const LinkTopic&) = delete;
  LinkTopic& operator=(const LinkTopic&) = delete;

  // Starts answering for `topic`: 0, kErrLinkTopicInUse, kErrLinkFolder.
  int Publish(const std::string& topic);
  void Close();
  bool Published() const;
  // Adds or changes an item; every set passes the text on to each link of
  // the item, also when it equals the old text. Items match ignoring case.
  void SetItem(const std::string& item, const std::string& text);
  std::string Item(const std::string& item) const;
  // Another program opened a link to this topic (after it got the text).
  std::function<void(const std::string& item)> LinkOpened;
  // Number of links open now (tests).
  std::size_t LinkCount() const { return peers_.size(); }

 private:
  struct Peer {
    std::string buffer;
    std::string item;
  };
  void OnConnection();
  void OnReadable(QLocalSocket* socket);

  std::unique_ptr<QLocalServer> server_;
  std::map<std::string, std::string> items_;  // lower-case name -> text
  std::map<QLocalSocket*, Peer> peers_;
};

// The destination side: one linked item ("link mode automatic").
class LinkedItem {
 public:
  LinkedItem();
  ~LinkedItem();
  LinkedItem(const LinkedItem&) = delete;
  LinkedItem& operator=(const LinkedItem&) = delete;

  // Opens the link and waits (letting events run) up to timeoutTenths/10 s
  // for the source's current text: 0, kErrNoLinkAnswer, kErrLinkNoItem.
  int Open(const std::string& topic, const std::string& item, int timeoutTenths);
  // "Link mode off".
  void Close();
  bool IsOpen() const;
  // The last text received.
  const std::string& Text() const { return text_; }
  // Every text the source sets after the link was opened.
  std::function<void(const std::string& text)> Changed;
  // The source went away (its program ended).
  std::function<void()> Ended;

 private:
  void OnReadable();

  std::unique_ptr<QLocalSocket> socket_;
  std::string buffer_;
  std::string text_;
  bool answered_ = false;
  bool refused_ = false;
};

// A server's link to the main program, which stays wanted while the server
// runs: when the main program goes away without its end signal (killed),
// the server serves on and links again every RetryMs; a main program back
// within GraceSeconds finds the server linked as at start and its signals
// reach it again, otherwise GaveUp tells the server to end (the servers
// live as long as the main program).
class MainProgramLink {
 public:
  MainProgramLink();
  ~MainProgramLink();
  MainProgramLink(const MainProgramLink&) = delete;
  MainProgramLink& operator=(const MainProgramLink&) = delete;

  // The link of the server's start: as LinkedItem::Open. A main program
  // already ending when the link is made has set its end signal before:
  // that first value then reaches Changed too, once events run.
  int Open(const std::string& topic, const std::string& item, int timeoutTenths);
  bool IsOpen() const { return item_.IsOpen(); }
  const std::string& Text() const { return item_.Text(); }

  std::function<void(const std::string& text)> Changed;
  std::function<void()> Lost;      // the link dropped; linking again
  std::function<void()> Relinked;  // linked again: signals may have been missed
  std::function<void()> GaveUp;    // not back within GraceSeconds

  // The link time-out of the start: as long as a server waits for a main
  // program that is starting.
  double GraceSeconds = 60;
  int RetryMs = 1000;

 private:
  void Retry();
  void TakeEndSignalAtLink();

  LinkedItem item_;
  GuardedTimer retry_, endAtLink_;
  std::string topic_, itemName_;
  Clock::time_point deadline_{};
};

}  // namespace ravenpost
