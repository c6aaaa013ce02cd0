// civetweb as the gateway runs it: no document root (no files, no directory listings,
// no scripts), no cross-origin header, no keep-alive; what it says goes into the
// gateway's log as debug lines.
#include "HttpServer.h"

#include <civetweb.h>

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

void HttpServer::Start(const std::string& address, int port, const Limits& limits) {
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
    for (const auto& [path, page] : pages_)
        mg_set_request_handler(context_, (path + "$").c_str(), &HttpServer::Handle, this);
    mg_server_port ports[1]{};
    if (mg_get_server_ports(context_, 1, ports) > 0) port_ = ports[0].port;
    LogInfo(name_ + ": serving http://" + (v6 ? "[" + address + "]" : address) + ":" +
            std::to_string(port_) + (pages_.size() == 1 ? pages_.begin()->first : "/") +
            " (at most " + threads + " requests at once)");
}

void HttpServer::Stop() {
    if (context_ == nullptr) return;
    mg_stop(context_);
    context_ = nullptr;
    mg_exit_library();
}

int HttpServer::Handle(mg_connection* connection, void* self) {
    auto& server = *static_cast<HttpServer*>(self);
    const mg_request_info* request = mg_get_request_info(connection);
    const std::string method = request->request_method != nullptr ? request->request_method : "";
    if (method != "GET" && method != "HEAD") {
        mg_printf(connection,
                  "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 0\r\n"
                  "Connection: close\r\n\r\n");
        return 405;
    }
    const auto page = server.pages_.find(request->local_uri != nullptr ? request->local_uri : "");
    if (page == server.pages_.end()) {
        mg_send_http_error(connection, 404, "%s", "no such page");
        return 404;
    }
    const Reply reply = page->second();
    mg_response_header_start(connection, reply.status);
    mg_response_header_add(connection, "Content-Type", reply.contentType.c_str(), -1);
    mg_response_header_add(connection, "Content-Length", std::to_string(reply.body.size()).c_str(),
                           -1);
    mg_response_header_add(connection, "Cache-Control", "no-store", -1);
    mg_response_header_send(connection);
    if (method == "GET") mg_write(connection, reply.body.data(), reply.body.size());
    return reply.status;
}

}  // namespace gateway
