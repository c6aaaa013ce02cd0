// The gateway's HTTP server (civetweb): a fixed set of pages, each the handler of one
// path, built into the gateway; it serves no file from the disk. The metrics page is one
// such page; the live page of the bus adds its own. civetweb gives a connection limit of
// its own: a fixed number of worker threads, a short queue of accepted connections behind
// them and the kernel's listen queue behind that, so that a flood of connections waits
// there instead of taking memory or threads; a request must come whole within its time-out
// and its head may not exceed a fixed size, its body another. None of it touches the card:
// a page reads copies of the process image and the counters. Besides pages, a path may
// take POSTed requests (an action) or hold an event stream open (Server-Sent Events), a
// fixed number of them at once so that streams never take every worker.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
        int maxBodyBytes = 1024;      // a POSTed body at most
    };
    struct Reply {
        int status = 200;
        std::string contentType = "text/plain; charset=utf-8";
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers = {};  // more of them
    };
    struct Request {
        // Header names in lower case; a header given twice keeps its first value.
        std::map<std::string, std::string> headers;
        std::string body;
        const std::string* Header(const std::string& lowerName) const {
            const auto found = headers.find(lowerName);
            return found == headers.end() ? nullptr : &found->second;
        }
    };
    // A page: GET (and HEAD, which gets the same head without the body) of one path.
    using Page = std::function<Reply()>;
    // An action: POST of one path, its body whole (Content-Length, at most maxBodyBytes,
    // within the request's time-out).
    using Action = std::function<Reply(const Request&)>;
    // Writes one piece of an event stream to the client; false once it has gone.
    using StreamWriter = std::function<bool(const std::string&)>;
    // An event stream: GET of one path; runs on its worker until it returns or a write
    // fails, after the head of a text/event-stream has gone out.
    using Stream = std::function<void(const StreamWriter&)>;

    // `name` names the server in the log ("metrics").
    explicit HttpServer(std::string name);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Before Start.
    void AddPage(const std::string& path, Page page);
    void AddAction(const std::string& path, Action action);
    // At most `atOnce` streams of this path are open; one more is answered 503.
    void AddStream(const std::string& path, int atOnce, Stream stream);
    // Serves on a numeric address and port (0: any free one); throws std::runtime_error
    // when it cannot.
    void Start(const std::string& address, int port, const Limits& limits);
    void Stop();
    int port() const { return port_; }

    // Whether this build of civetweb serves IPv6 (Debian's does not).
    static bool ServesIpv6();

  private:
    struct StreamSlot {
        int atOnce = 0;
        Stream stream;
        std::atomic<int> open{0};
    };
    static int Handle(mg_connection* connection, void* self);
    int HandleAction(mg_connection* connection, const Action& action) const;
    int HandleStream(mg_connection* connection, StreamSlot& slot) const;

    std::string name_;
    std::map<std::string, Page> pages_;
    std::map<std::string, Action> actions_;
    std::map<std::string, std::unique_ptr<StreamSlot>> streams_;
    Limits limits_;
    mg_context* context_ = nullptr;
    int port_ = 0;
};

}  // namespace gateway
