// What a server program's window shows. The server tells its view what
// changed; the window holds no logic of its own, and a server that runs
// without a window has no view.
#pragma once

namespace ravenpost {

class ServerView {
 public:
  virtual ~ServerView() = default;
  // `SocketsUsed`: the sessions in use now.
  virtual void ShowSessionsInUse(int count) = 0;
  // After a reload: the window follows `ServersHidden` at once.
  virtual void ShowHidden(bool hidden) = 0;
};

}  // namespace ravenpost
