// The gateway's HTTP server (civetweb): a fixed set of pages, each the handler of one
// path, built into the gateway; it serves no file from the disk. The metrics page is one
// such page; the live page of the bus adds its own. civetweb gives a connection limit of
// its own: a fixed number of worker threads, a short queue of accepted connections behind
// them and the kernel's listen queue behind that, so that a flood of connections waits
// there instead of taking memory or threads; a request must come whole within its time-out
// and its head may not exceed a fixed size. None of it touches the card: a page reads
// copies of the process image and the counters.
#pragma once

#include <functional>
#include <map>
#include <string>

struct mg_context;
struct mg_connection;

namespace gateway {

class HttpServer {
  public:
    struct Limits {
        int threads = 2;              // requests answered at once
        int queuedConnections = 8;    // accepted and waiting for a thread
        int listenBacklog = 64;       // the kernel's queue behind those
        int requestTimeoutMs = 5000;  // a request (and each read of it) must come within
        int maxRequestBytes = 8192;   // the request line and headers at most
    };
    struct Reply {
        int status = 200;
        std::string contentType = "text/plain; charset=utf-8";
        std::string body;
    };
    // A page: GET (and HEAD, which gets the same head without the body) of one path.
    using Page = std::function<Reply()>;

    // `name` names the server in the log ("metrics").
    explicit HttpServer(std::string name);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Before Start.
    void AddPage(const std::string& path, Page page);
    // Serves on a numeric address and port (0: any free one); throws std::runtime_error
    // when it cannot.
    void Start(const std::string& address, int port, const Limits& limits);
    void Stop();
    int port() const { return port_; }

    // Whether this build of civetweb serves IPv6 (Debian's does not).
    static bool ServesIpv6();

  private:
    static int Handle(mg_connection* connection, void* self);

    std::string name_;
    std::map<std::string, Page> pages_;
    mg_context* context_ = nullptr;
    int port_ = 0;
};

}  // namespace gateway
