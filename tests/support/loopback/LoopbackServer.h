// A small HTTP/1.1 server on 127.0.0.1 for the tests of the remote analysis (and for
// trying it by hand): it takes one connection at a time, records every request (with
// a multipart body split into its parts) and answers each from a script. It listens on
// a free port, and stops by itself at its deadline or when destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessa::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` (any case); empty when there is none.
std::string FindHeader(const Headers& headers, const std::string& name);

struct FormPart {
    Headers headers;
    std::string name;      // from Content-Disposition
    std::string fileName;  // from Content-Disposition; empty when none
    std::string value;
};

struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string query;
    Headers headers;
    std::string body;
    bool bodyComplete = false;  // the whole Content-Length arrived
    std::vector<FormPart> parts;  // a multipart/form-data body split at its boundary
    std::chrono::steady_clock::time_point arrival;

    std::string Header(const std::string& name) const { return FindHeader(headers, name); }
    const FormPart* Part(const std::string& name) const;
};

// Splits a multipart body at `boundary`; false when it is not well formed.
bool ParseMultipart(const std::string& body, const std::string& boundary, std::vector<FormPart>& parts);

struct Answer {
    enum class Mode {
        Normal,     // status, headers and body, then close
        Hang,       // read the request, never answer (until the client goes or the server stops)
        StallBody,  // read the head only, never the body, never answer
        Drip,       // the head, then the body one byte every dripMs
        Endless,    // the head without a length, the body, then 64 KB pieces without end
        Close,      // close without an answer
        Short,      // announce the body's length, send half of it, close
    };
    Mode mode = Mode::Normal;
    int status = 200;
    std::string body;
    Headers headers;  // beside Content-Length and Connection
    int dripMs = 100;

    static Answer Text(std::string body, int status = 200);
    static Answer Redirect(std::string location, int status = 302);
    static Answer Of(Mode mode);
};

// Chooses the answer to a request from its head (method, target, headers); `index`
// counts the requests from 0.
using Script = std::function<Answer(const Request& head, int index)>;

class LoopbackServer {
public:
    struct Options {
        std::chrono::milliseconds lifetime{std::chrono::seconds(30)};
        int receiveBuffer = 0;  // bytes of the sockets' receive buffer; 0: the system's
        int port = 0;           // 0: a free port
    };
    explicit LoopbackServer(Script script);
    LoopbackServer(Script script, Options options);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // 0 when the server could not listen.
    int Port() const { return m_port; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::vector<Request> Requests() const;
    int RequestCount() const;
    // Waits until `count` requests arrived or `timeout` passed.
    bool WaitForRequests(int count, std::chrono::milliseconds timeout) const;
    void Stop();

private:
    void Serve();
    void Handle(int fd);
    bool Running() const;

    Script m_script;
    Options m_options;
    int m_listen = -1;
    int m_port = 0;
    std::chrono::steady_clock::time_point m_deadline;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

}  // namespace tessa::test
