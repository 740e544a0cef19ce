/*
 * Runs a single-threaded HTTP/1.1 test server on the loopback interface. The constructor binds a
 * listening socket and starts a thread whose `Serve` loop accepts one connection at a time and
 * passes it to `Handle`. `Handle` reads the head and asks the script for an `Answer` while the
 * request still has an empty body. It then reads the body, records the request under `m_lock` and
 * replays the chosen `Answer::Mode` on the socket. Every wait is cut into `kSliceMs` polls that
 * re-check `Running()`, so `Stop` or the lifetime deadline ends even a hanging connection within
 * about one slice.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tessa::test {
namespace {

// Each poll is capped at this many milliseconds, so a stop or the deadline is noticed at most this
// long after it happens.
constexpr int kSliceMs = 20;
// A head that has grown past this many bytes without a blank line makes `Handle` drop the
// connection without recording anything.
constexpr size_t kMaxHead = 65536;

// The cast to unsigned char keeps `std::tolower` defined for bytes above 127.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only spaces and tabs are stripped, and an all-blank string gives an empty result.
std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Splits "Name: value" lines (CR LF separated) into headers.
Headers ParseHeaderLines(const std::string& block)
{
    // Lines without a colon are skipped. A last line without CR LF still counts, because `end` is
    // then the block's size. For example, "A: 1\r\nB:  2" gives ("A","1") and ("B","2").
    Headers headers;
    size_t at = 0;
    while (at < block.size()) {
        size_t end = block.find("\r\n", at);
        if (end == std::string::npos)
            end = block.size();
        const std::string line = block.substr(at, end - at);
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
        // Once `end` is the block's size, this step goes past it and ends the loop.
        at = end + 2;
    }
    return headers;
}

// The value of `key` in a header value like `form-data; name="x"; filename="y"`.
std::string HeaderParameter(const std::string& value, const std::string& key)
{
    // A match counts only at the start or right after a space or ';'. So for `filename="y";
    // name="x"` the key "name" skips the hit inside "filename=" and returns x.
    const std::string wanted = key + "=";
    size_t at = 0;
    while ((at = value.find(wanted, at)) != std::string::npos) {
        if (at == 0 || value[at - 1] == ' ' || value[at - 1] == ';') {
            at += wanted.size();
            // A quoted value runs to the next quote, or to the end when none follows. An unquoted
            // one runs to the next ';' and is trimmed.
            if (at < value.size() && value[at] == '"') {
                const size_t end = value.find('"', at + 1);
                return value.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            }
            const size_t end = value.find(';', at);
            return Trim(value.substr(at, end == std::string::npos ? std::string::npos : end - at));
        }
        at += wanted.size();
    }
    return {};
}

// Any status not listed still gets a reason phrase, "Status", so the status line keeps its three
// parts.
const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

// Both sides are lowered, so the comparison ignores case, and the first match in order wins.
std::string FindHeader(const Headers& headers, const std::string& name)
{
    const std::string wanted = Lower(name);
    for (const auto& [key, value] : headers) {
        if (Lower(key) == wanted)
            return value;
    }
    return {};
}

// Returns a pointer into `parts`, which stays valid only while this request's parts vector is
// unchanged.
const FormPart* Request::Part(const std::string& name) const
{
    for (const FormPart& part : parts) {
        if (part.name == name)
            return &part;
    }
    return nullptr;
}

// `parts` is cleared first. On a false return it keeps the parts parsed so far. For boundary "b",
// the body "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nhi\r\n--b--\r\n" gives one
// part named x with the value "hi" and returns true.
bool ParseMultipart(const std::string& body, const std::string& boundary, std::vector<FormPart>& parts)
{
    parts.clear();
    const std::string open = "--" + boundary;
    // An empty boundary is refused, and the body must open with the delimiter line itself.
    if (boundary.empty() || body.compare(0, open.size() + 2, open + "\r\n") != 0)
        return false;
    const std::string delimiter = "\r\n" + open;
    size_t at = open.size() + 2;
    for (;;) {
        const size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos)
            return false;
        FormPart part;
        part.headers = ParseHeaderLines(body.substr(at, headEnd - at));
        const std::string disposition = FindHeader(part.headers, "Content-Disposition");
        part.name = HeaderParameter(disposition, "name");
        part.fileName = HeaderParameter(disposition, "filename");
        const size_t valueAt = headEnd + 4;
        // A value ends right before the CR LF that precedes the next delimiter, so that CR LF is
        // not part of the value.
        const size_t next = body.find(delimiter, valueAt);
        if (next == std::string::npos)
            return false;
        part.value = body.substr(valueAt, next - valueAt);
        parts.push_back(std::move(part));
        at = next + delimiter.size();
        // The closing "--\r\n" must be the last bytes of the body, or the body counts as
        // malformed.
        if (body.compare(at, 4, "--\r\n") == 0)
            return at + 4 == body.size();
        if (body.compare(at, 2, "\r\n") != 0)
            return false;
        at += 2;
    }
}

Answer Answer::Text(std::string body, int status)
{
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

Answer Answer::Redirect(std::string location, int status)
{
    Answer answer;
    answer.status = status;
    answer.headers.emplace_back("Location", std::move(location));
    return answer;
}

Answer Answer::Of(Mode mode)
{
    Answer answer;
    answer.mode = mode;
    return answer;
}

// Delegates with default `Options`: a 30-second lifetime, the system's receive buffer and a free
// port.
LoopbackServer::LoopbackServer(Script script) : LoopbackServer(std::move(script), Options()) {}

LoopbackServer::LoopbackServer(Script script, Options options) : m_script(std::move(script)), m_options(options)
{
    // The deadline is set before anything can fail, so `Running()` is meaningful even when
    // listening fails.
    m_deadline = std::chrono::steady_clock::now() + m_options.lifetime;
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On any failure `m_port` stays 0 and no thread starts. That is how callers see, through
    // `Port()`, that the server could not listen.
    if (m_listen < 0)
        return;
    const int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (m_options.receiveBuffer > 0)
        ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &m_options.receiveBuffer, sizeof(m_options.receiveBuffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(m_options.port));
    socklen_t length = sizeof(address);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_listen, 8) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return;
    }
    // With port 0 the kernel chose the port, and `getsockname` reported it.
    m_port = ntohs(address.sin_port);
    // The thread starts last because `Serve` reads `m_listen` and the options set above.
    m_thread = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer()
{
    Stop();
}

// Safe to call twice: the second call finds no joinable thread and `m_listen` already -1. The
// listening socket is closed only after the join, so the thread never polls a closed descriptor.
void LoopbackServer::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
}

// Turns false on `Stop()` or once the lifetime has passed, whichever comes first.
bool LoopbackServer::Running() const
{
    return !m_stop && std::chrono::steady_clock::now() < m_deadline;
}

// Returns a copy taken under the lock while the server thread may still be appending.
std::vector<Request> LoopbackServer::Requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

int LoopbackServer::RequestCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_requests.size());
}

// Polls the count every 5 ms, so it can return up to about 5 ms late. A `count` of 0 or less
// returns true at once.
bool LoopbackServer::WaitForRequests(int count, std::chrono::milliseconds timeout) const
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (RequestCount() < count) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Connections are served one after another. A second client waits in the backlog of 8 until
// `Handle` returns.
void LoopbackServer::Serve()
{
    while (Running()) {
        pollfd listening{m_listen, POLLIN, 0};
        if (::poll(&listening, 1, kSliceMs) <= 0)
            continue;
        // The accepted socket is non-blocking, so the lambdas in `Handle` poll before every read
        // or write.
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        Handle(fd);
        ::close(fd);
    }
}

void LoopbackServer::Handle(int fd)
{
    // Waits for `events` on the connection while the server runs; false when it stops
    // or the client went away.
    auto wait = [&](short events) {
        // `POLLRDHUP` is always watched. A half-close by the peer ends a wait for output or for
        // closing. It wakes a wait for input, whose `recv` then returns 0 and ends the read.
        while (Running()) {
            pollfd p{fd, static_cast<short>(events | POLLRDHUP), 0};
            const int n = ::poll(&p, 1, kSliceMs);
            if (n < 0)
                return false;
            if (n == 0)
                continue;
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
                return false;
            if ((p.revents & POLLRDHUP) && !(events & POLLIN))
                return false;
            if (p.revents & (events | POLLRDHUP))
                return true;
        }
        return false;
    };
    std::string data;
    char buffer[65536];
    // Returns false when the peer closed (`recv` gives 0), on an error or on stop. A spurious
    // wakeup (EAGAIN) returns true with nothing appended.
    auto receive = [&] {
        if (!wait(POLLIN))
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        data.append(buffer, static_cast<size_t>(n));
        return true;
    };
    // `MSG_NOSIGNAL` turns a write to a closed peer into an error instead of SIGPIPE. Partial
    // writes loop until all `size` bytes went out.
    auto send = [&](const char* bytes, size_t size) {
        size_t sent = 0;
        while (sent < size) {
            if (!wait(POLLOUT))
                return false;
            const ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    };
    // Until the client closes or the server stops; reads (and drops) what comes only
    // when `read`.
    auto linger = [&](bool read) {
        // `wait(0)` asks only for hang-up or errors, so without reading it just sits until the
        // peer goes or the server stops.
        while (Running()) {
            if (!read) {
                if (!wait(0))
                    return;
                continue;
            }
            data.clear();
            if (!receive() || data.empty())
                return;
        }
    };

    size_t headEnd;
    // Bytes read after the blank line stay in `data` and become the start of the body.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHead || !receive())
            return;
    }
    Request request;
    request.arrival = std::chrono::steady_clock::now();
    const size_t lineEnd = data.find("\r\n");
    const std::string line = data.substr(0, lineEnd);
    const size_t space1 = line.find(' ');
    const size_t space2 = line.find(' ', space1 == std::string::npos ? 0 : space1 + 1);
    // A request line needs two spaces. For "GET /a?b=1 HTTP/1.1" this gives method GET, target
    // "/a?b=1", path "/a" and query "b=1". Anything else closes the connection unrecorded.
    if (space1 == std::string::npos || space2 == std::string::npos)
        return;
    request.method = line.substr(0, space1);
    request.target = line.substr(space1 + 1, space2 - space1 - 1);
    const size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    request.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
    request.headers = ParseHeaderLines(data.substr(lineEnd + 2, headEnd - lineEnd - 2));
    data.erase(0, headEnd + 4);

    int index;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only this thread appends to `m_requests`, so the index taken here is still the request's
        // position when `record` later appends it.
        index = static_cast<int>(m_requests.size());
    }
    // The script runs outside the lock and sees only the head, because the body has not been read
    // yet.
    const Answer answer = m_script(request, index);
    auto record = [&] {
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(request);
    };

    if (answer.mode == Answer::Mode::StallBody) {
        // Only what arrived together with the head is kept, and nothing more is read from the
        // socket.
        request.body = data;
        record();
        linger(false);
        return;
    }
    const std::string lengthText = request.Header("Content-Length");
    // A missing or unparsable Content-Length counts as 0, so no body is awaited.
    const size_t length = lengthText.empty() ? 0 : std::strtoul(lengthText.c_str(), nullptr, 10);
    while (data.size() < length) {
        if (!receive())
            break;
    }
    request.bodyComplete = data.size() >= length;
    // Bytes past the announced length are dropped, and a short read keeps what did arrive.
    request.body = data.substr(0, length);
    const std::string type = request.Header("Content-Type");
    // `rfind` at position 0 is a case-insensitive prefix test on the lowered type. The parse
    // result is ignored, so `parts` may hold only the well-formed prefix.
    if (Lower(type).rfind("multipart/form-data", 0) == 0)
        ParseMultipart(request.body, HeaderParameter(type, "boundary"), request.parts);
    record();

    switch (answer.mode) {
    case Answer::Mode::Hang:
        linger(true);
        return;
    // Returning without writing lets `Serve` close the socket, so the client sees the connection
    // end with no status line.
    case Answer::Mode::Close:
        return;
    default:
        break;
    }
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) + "\r\n";
    // Without a length, and with `Connection: close`, the client can only read until the
    // connection ends.
    if (answer.mode != Answer::Mode::Endless)
        head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [key, value] : answer.headers)
        head += key + ": " + value + "\r\n";
    head += "\r\n";
    if (answer.mode == Answer::Mode::Endless) {
        // Until the client goes or the server stops.
        const std::string piece(65536, 'e');
        if (send(head.data(), head.size()) && send(answer.body.data(), answer.body.size())) {
            while (send(piece.data(), piece.size())) {
            }
        }
        return;
    }
    if (answer.mode == Answer::Mode::Drip) {
        if (!send(head.data(), head.size()))
            return;
        // Each byte is followed by a pause of `dripMs` in slices of at most 20 ms that stop early
        // on stop. For 50 ms the sleeps are 20, 20 and 10.
        for (char c : answer.body) {
            if (!send(&c, 1))
                return;
            for (int waited = 0; waited < answer.dripMs && Running(); waited += kSliceMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kSliceMs, answer.dripMs - waited)));
        }
        return;
    }
    // `Short` still announces the full length but sends half of the body: 5 bytes for an 11-byte
    // body.
    const size_t bodySize = answer.mode == Answer::Mode::Short ? answer.body.size() / 2 : answer.body.size();
    if (send(head.data(), head.size()))
        send(answer.body.data(), bodySize);
    // Let the client read everything before the close.
    ::shutdown(fd, SHUT_WR);
    // Reading until the client closes avoids closing with unread input, which would make TCP reset
    // the connection and could discard the answer still in flight.
    linger(true);
}

}  // namespace tessa::test
