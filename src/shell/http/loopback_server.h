// shell/http/loopback_server.h
//
// The HTTP server behind browser mode: httplib parses and routes each request, and this class
// decides which thread a connection may hold and for how long, so that no client can starve the
// others of threads.
//
// - A connection waits in the doorway (one thread watching them all, loopback_socket.h) until
//   a whole request head has arrived. A head not complete within the head time-out, or a
//   kept-alive connection idle for longer than the keep-alive time-out, is closed. Slow and
//   silent clients cost a descriptor, never a thread.
// - A request whose head is complete is answered by one of a fixed pool of call workers; an
//   event stream (GET on the stream path) gets a thread of its own, up to a cap, so streams
//   that stay open never hold the workers calls need. A stream request past the cap reaches its
//   handler on a worker, where OnStreamThread() is false: the handler is to refuse it.
// - After an answer the connection goes back to the doorway, unless it is to close or the
//   request's body was not read to its end (the next bytes would not be a request head).
// - Replies go out uncompressed: on a loopback connection compression only costs time (brotli
//   at its default level took a 218 KB script from 1 ms to 600 ms).
// - The listen backlog is the system's maximum, so a burst of connections waits to be accepted
//   instead of being refused.
//
// Thread-safety: Listen and Drain are called by the one thread that runs the server; stop() may
// be called from any thread, as httplib allows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

namespace hamlo::shell {

class LoopbackServer : public httplib::Server {
 public:
  struct Limits {
    size_t callWorkers = 32;
    size_t maxStreams = 64;
    std::chrono::milliseconds headTimeout{5000};
    // GET requests on this path (with or without a query) are streams.
    std::string streamPath = "/api/events";
  };

  explicit LoopbackServer(Limits limits);
  ~LoopbackServer() override;

  // Binds host:port (0: any free port) and returns the port, or -1. From here on connections
  // queue to be accepted, as many as the system allows.
  int Bind(const std::string& host, int port);
  // Starts the doorway and the workers and serves the bound socket until stop(). Connections
  // accepted before stop() may still be in service when this returns; Drain ends them.
  bool Listen();
  // Closes the connections that wait in the doorway and waits for every request in service:
  // streams included, so whatever feeds them must have ended them first. Idempotent.
  void Drain();

  // Whether the calling thread is a stream thread of some LoopbackServer.
  static bool OnStreamThread();

 private:
  struct Connection;
  class ConnectionStream;
  class Doorway;

  bool process_and_close_socket(socket_t sock) override;
  void dispatch(const std::shared_ptr<Connection>& connection);
  void serve(const std::shared_ptr<Connection>& connection);
  bool isStreamRequest(const std::string& head) const;

  Limits limits_;
  std::unique_ptr<Doorway> doorway_;
  std::unique_ptr<httplib::ThreadPool> workers_;
  std::mutex streamsMu_;
  std::condition_variable streamsChanged_;
  size_t streams_ = 0;
  bool started_ = false;
  bool drained_ = false;
};

}  // namespace hamlo::shell
