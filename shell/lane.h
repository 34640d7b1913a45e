#pragma once
// Which queue of the worker pool a command waits in. Commands that call the
// service can be held by the network for up to the transport's stall limit;
// every other command (local files, state, settings, the agent) runs in the
// local lane, which never waits behind them.

namespace velorin::shell {

enum class Lane { Local, Service };

}  // namespace velorin::shell
