// civetweb as the gateway runs it: no document root (no files, no directory listings,
// no scripts), no cross-origin header, no keep-alive; what it says goes into the
// gateway's log as debug lines.
#include "HttpServer.h"

#include <civetweb.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "Log.h"

namespace gateway {

HttpServer::HttpServer(std::string name) : name_(std::move(name)) {}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::ServesIpv6() {
    return mg_check_feature(MG_FEATURES_IPV6) != 0;
}

void HttpServer::AddPage(const std::string& path, Page page) {
    pages_[path] = std::move(page);
}

void HttpServer::AddAction(const std::string& path, Action action) {
    actions_[path] = std::move(action);
}

void HttpServer::AddStream(const std::string& path, int atOnce, Stream stream) {
    auto slot = std::make_unique<StreamSlot>();
    slot->atOnce = atOnce;
    slot->stream = std::move(stream);
    streams_[path] = std::move(slot);
}

void HttpServer::Start(const std::string& address, int port, const Limits& limits) {
    limits_ = limits;
    mg_init_library(0);
    const bool v6 = address.find(':') != std::string::npos;
    const std::string listening = (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
    const std::string threads = std::to_string(limits.threads);
    const std::string queue = std::to_string(limits.queuedConnections);
    const std::string backlog = std::to_string(limits.listenBacklog);
    const std::string timeout = std::to_string(limits.requestTimeoutMs);
    const std::string size = std::to_string(limits.maxRequestBytes);
    const char* options[] = {"listening_ports",
                             listening.c_str(),
                             "num_threads",
                             threads.c_str(),
                             "connection_queue",
                             queue.c_str(),
                             "listen_backlog",
                             backlog.c_str(),
                             "request_timeout_ms",
                             timeout.c_str(),
                             "max_request_size",
                             size.c_str(),
                             "enable_keep_alive",
                             "no",
                             "access_control_allow_origin",
                             "",
                             "additional_header",
                             "X-Content-Type-Options: nosniff",
                             nullptr};
    mg_callbacks callbacks{};
    callbacks.log_message = [](const mg_connection*, const char* message) {
        LogDebug(std::string("http: ") + message);
        return 1;  // said: civetweb writes nothing itself
    };
    context_ = mg_start(&callbacks, this, options);
    if (context_ == nullptr) {
        mg_exit_library();
        throw std::runtime_error(name_ + ": cannot serve HTTP on " + listening);
    }
    std::vector<std::string> paths;
    for (const auto& entry : pages_) paths.push_back(entry.first);
    for (const auto& entry : actions_) paths.push_back(entry.first);
    for (const auto& entry : streams_) paths.push_back(entry.first);
    for (const std::string& path : paths)
        mg_set_request_handler(context_, (path + "$").c_str(), &HttpServer::Handle, this);
    mg_server_port ports[1]{};
    if (mg_get_server_ports(context_, 1, ports) > 0) port_ = ports[0].port;
    LogInfo(name_ + ": serving http://" + (v6 ? "[" + address + "]" : address) + ":" +
            std::to_string(port_) + (paths.size() == 1 ? paths.front() : "/") + " (at most " +
            threads + " requests at once)");
}

void HttpServer::Stop() {
    if (context_ == nullptr) return;
    mg_stop(context_);
    context_ = nullptr;
    mg_exit_library();
}

namespace {

int SendReply(mg_connection* connection, const HttpServer::Reply& reply, bool withBody) {
    mg_response_header_start(connection, reply.status);
    mg_response_header_add(connection, "Content-Type", reply.contentType.c_str(), -1);
    mg_response_header_add(connection, "Content-Length", std::to_string(reply.body.size()).c_str(),
                           -1);
    mg_response_header_add(connection, "Cache-Control", "no-store", -1);
    for (const auto& [name, value] : reply.headers)
        mg_response_header_add(connection, name.c_str(), value.c_str(), -1);
    mg_response_header_send(connection);
    if (withBody) mg_write(connection, reply.body.data(), reply.body.size());
    return reply.status;
}

int MethodNotAllowed(mg_connection* connection, const char* allowed) {
    mg_printf(connection,
              "HTTP/1.1 405 Method Not Allowed\r\nAllow: %s\r\nContent-Length: 0\r\n"
              "Connection: close\r\n\r\n",
              allowed);
    return 405;
}

}  // namespace

int HttpServer::Handle(mg_connection* connection, void* self) {
    auto& server = *static_cast<HttpServer*>(self);
    const mg_request_info* request = mg_get_request_info(connection);
    const std::string method = request->request_method != nullptr ? request->request_method : "";
    const std::string path = request->local_uri != nullptr ? request->local_uri : "";
    if (const auto action = server.actions_.find(path); action != server.actions_.end()) {
        if (method != "POST") return MethodNotAllowed(connection, "POST");
        return server.HandleAction(connection, action->second);
    }
    if (method != "GET" && method != "HEAD") return MethodNotAllowed(connection, "GET, HEAD");
    if (const auto stream = server.streams_.find(path); stream != server.streams_.end()) {
        if (method == "HEAD") return SendReply(connection, {200, "text/event-stream", ""}, false);
        return server.HandleStream(connection, *stream->second);
    }
    const auto page = server.pages_.find(path);
    if (page == server.pages_.end()) {
        mg_send_http_error(connection, 404, "%s", "no such page");
        return 404;
    }
    return SendReply(connection, page->second(), method == "GET");
}

// The body is read whole before the action runs, and within the request's time-out as a
// whole, not per read: a client that sends a byte now and then does not keep a worker.
// civetweb's mg_read waits until it has all it was asked for, each wait of the socket
// with the full time-out, so the body is asked for a byte at a time (at most
// maxBodyBytes, mostly from civetweb's buffer) and the deadline checked after each.
int HttpServer::HandleAction(mg_connection* connection, const Action& action) const {
    const mg_request_info* info = mg_get_request_info(connection);
    if (info->content_length < 0)
        return SendReply(connection, {411, "text/plain; charset=utf-8", "Content-Length needed\n"},
                         true);
    if (info->content_length > limits_.maxBodyBytes)
        return SendReply(connection,
                         {413, "text/plain; charset=utf-8",
                          "body larger than " + std::to_string(limits_.maxBodyBytes) + " bytes\n"},
                         true);
    Request request;
    for (int i = 0; i < info->num_headers; ++i) {
        std::string name = info->http_headers[i].name;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        request.headers.emplace(std::move(name), info->http_headers[i].value);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.requestTimeoutMs);
    request.body.resize(static_cast<std::size_t>(info->content_length));
    std::size_t got = 0;
    while (got < request.body.size()) {
        const int n = mg_read(connection, request.body.data() + got, 1);
        if (n <= 0 || std::chrono::steady_clock::now() > deadline) {
            LogDebug(name_ + ": a request body did not come whole in time");
            return SendReply(connection,
                             {408, "text/plain; charset=utf-8", "the body did not come in time\n"},
                             true);
        }
        got += static_cast<std::size_t>(n);
    }
    return SendReply(connection, action(request), true);
}

int HttpServer::HandleStream(mg_connection* connection, StreamSlot& slot) const {
    if (slot.open.fetch_add(1) >= slot.atOnce) {
        slot.open.fetch_sub(1);
        return SendReply(
            connection,
            {503,
             "text/plain; charset=utf-8",
             "too many event streams open: at most " + std::to_string(slot.atOnce) + "\n",
             {{"Retry-After", "5"}}},
            true);
    }
    mg_response_header_start(connection, 200);
    mg_response_header_add(connection, "Content-Type", "text/event-stream", -1);
    mg_response_header_add(connection, "Cache-Control", "no-store", -1);
    mg_response_header_send(connection);
    slot.stream([connection](const std::string& text) {
        return mg_write(connection, text.data(), text.size()) == static_cast<int>(text.size());
    });
    slot.open.fetch_sub(1);
    return 200;
}

}  // namespace gateway
