// hname: the driver's host-name resolver.
//
// Reads requests "address;lport,rport\n" on standard input and answers on
// standard output with "address name\n" when the address has a name, and
// "address name,lport,rport:user\n" when the peer's ident service (RFC
// 1413) names the user of that connection.  Requests are served by a pool
// of at most MAX_WORKERS threads, so one slow name server
// or ident service does not hold up the others; reply lines are written
// whole under a lock.  Anything taken from the network (names, the ident
// answer) is cut to printable characters that cannot break the line
// format.  End of input ends the program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int MAX_WORKERS = 16;
constexpr int IDENT_PORT = 113;
constexpr int IDENT_TIMEOUT_MS = 5000;
// The driver reads reply lines of at most 127 characters with the
// newline.
constexpr size_t MAX_LINE = 126;
constexpr size_t MAX_NAME = 63;
constexpr size_t MAX_USER = 32;

std::mutex out_lock;
// The pool: requests wait in `requests` for an idle worker.  The reader
// waits while every worker is busy and the pool is full.  Workers are
// joined at the end, so that none is still leaving while the process
// exits.
std::mutex worker_lock;
std::condition_variable work_ready;   // a request or the end is there
std::condition_variable worker_idle;  // a worker became idle
std::deque<std::string> requests;
std::vector<std::thread> pool;
size_t idle;
bool ending;

// Keeps the characters that may stand in a reply field.
std::string clean(const std::string &s, size_t max, const char *forbidden) {
    std::string out;
    for (unsigned char c : s) {
        if (c <= ' ' || c >= 127 || strchr(forbidden, c)) continue;
        if (out.size() == max) break;
        out += static_cast<char>(c);
    }
    return out;
}

void reply(const std::string &line) {
    std::lock_guard<std::mutex> guard(out_lock);
    ssize_t ignored = write(1, line.data(), line.size());
    (void)ignored;
}

// The peer's address, IPv4 or IPv6, as the driver writes it.
struct peer {
    struct sockaddr_storage sa;
    socklen_t len;
};

bool parse_address(const std::string &text, peer *p) {
    memset(p, 0, sizeof *p);
    auto *four = reinterpret_cast<struct sockaddr_in *>(&p->sa);
    auto *six = reinterpret_cast<struct sockaddr_in6 *>(&p->sa);
    if (inet_pton(AF_INET, text.c_str(), &four->sin_addr) == 1) {
        four->sin_family = AF_INET;
        p->len = sizeof *four;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &six->sin6_addr) == 1) {
        six->sin6_family = AF_INET6;
        p->len = sizeof *six;
        return true;
    }
    return false;
}

std::string host_name(const peer &p) {
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const struct sockaddr *>(&p.sa), p.len, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return "";
    return clean(host, MAX_NAME, ",:");
}

// Waits for `events` on `fd` until the deadline; false on time-out.
bool wait_for(int fd, short events, int timeout_ms) {
    struct pollfd p = {fd, events, 0};
    return poll(&p, 1, timeout_ms) == 1 && (p.revents & events);
}

// Asks the ident service of the peer who owns the connection from its
// port `rport` to our port `lport`.
std::string ident_user(peer p, int lport, int rport) {
    if (p.sa.ss_family == AF_INET6)
        reinterpret_cast<struct sockaddr_in6 *>(&p.sa)->sin6_port = htons(IDENT_PORT);
    else
        reinterpret_cast<struct sockaddr_in *>(&p.sa)->sin_port = htons(IDENT_PORT);
    int s = socket(p.sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return "";
    std::string user;
    if (connect(s, reinterpret_cast<struct sockaddr *>(&p.sa), p.len) == 0 || errno == EINPROGRESS) {
        int err = 0;
        socklen_t len = sizeof err;
        if (wait_for(s, POLLOUT, IDENT_TIMEOUT_MS) && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
            err == 0) {
            char query[32];
            int n = snprintf(query, sizeof query, "%d , %d\r\n", rport, lport);
            std::string answer;
            if (send(s, query, n, MSG_NOSIGNAL) == n) {
                char buf[256];
                while (answer.size() < 512 && answer.find('\n') == std::string::npos &&
                       wait_for(s, POLLIN, IDENT_TIMEOUT_MS)) {
                    ssize_t got = recv(s, buf, sizeof buf, 0);
                    if (got <= 0) break;
                    answer.append(buf, got);
                }
            }
            // "rport , lport : USERID : os : user"
            size_t kind = answer.find(':');
            if (kind != std::string::npos) {
                size_t os = answer.find(':', kind + 1);
                size_t name = os == std::string::npos ? os : answer.find(':', os + 1);
                if (name != std::string::npos && answer.compare(kind + 1, os - kind - 1, " USERID ") == 0)
                    user = clean(answer.substr(name + 1), MAX_USER, ",:");
            }
        }
    }
    close(s);
    return user;
}

void serve(std::string request) {
    size_t semi = request.find(';');
    size_t comma = request.find(',', semi == std::string::npos ? 0 : semi);
    peer p;
    int lport = 0, rport = 0;
    if (semi != std::string::npos && comma != std::string::npos && parse_address(request.substr(0, semi), &p) &&
        sscanf(request.c_str() + semi + 1, "%d,%d", &lport, &rport) == 2) {
        std::string addr = request.substr(0, semi);
        std::string name = host_name(p);
        if (!name.empty()) reply(addr + " " + name + "\n");
        std::string user = ident_user(p, lport, rport);
        if (!user.empty()) {
            // An IPv6 address leaves less room for the name: it is cut so
            // that the user name arrives whole (the first reply carried it
            // whole already).
            std::string ports = "," + std::to_string(lport) + "," + std::to_string(rport) + ":";
            std::string shown = name.empty() ? addr : name;
            size_t fixed = addr.size() + 1 + ports.size() + user.size();
            if (fixed + shown.size() > MAX_LINE) shown.resize(fixed < MAX_LINE ? MAX_LINE - fixed : 0);
            if (!shown.empty()) reply(addr + " " + shown + ports + user + "\n");
        }
    }
}

void worker() {
    std::unique_lock<std::mutex> guard(worker_lock);
    for (;;) {
        idle++;
        worker_idle.notify_all();
        work_ready.wait(guard, [] { return !requests.empty() || ending; });
        idle--;
        if (requests.empty()) return;
        std::string request = std::move(requests.front());
        requests.pop_front();
        guard.unlock();
        serve(request);
        guard.lock();
    }
}

void submit(const std::string &request) {
    std::unique_lock<std::mutex> guard(worker_lock);
    worker_idle.wait(guard, [] { return requests.size() < idle || pool.size() < MAX_WORKERS; });
    requests.push_back(request);
    if (requests.size() > idle)
        pool.emplace_back(worker);
    else
        work_ready.notify_one();
}

}  // namespace

int main() {
    std::string line;
    char buf[512];
    for (;;) {
        ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] != '\n') {
                if (line.size() < 256) line += buf[i];
                continue;
            }
            submit(line);
            line.clear();
        }
    }
    // Let the lookups in flight answer before leaving, for a while.
    std::unique_lock<std::mutex> guard(worker_lock);
    bool drained = worker_idle.wait_for(guard, std::chrono::seconds(IDENT_TIMEOUT_MS / 1000 * 2),
                                        [] { return requests.empty() && idle == pool.size(); });
    ending = true;
    guard.unlock();
    work_ready.notify_all();
    for (std::thread &t : pool) {
        if (drained)
            t.join();
        else
            t.detach();
    }
    return 0;
}
