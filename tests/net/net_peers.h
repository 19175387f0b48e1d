#pragma once
// Loopback peers for the HTTP client's tests and benchmarks: a bare listening
// socket, the Python fault server of tests/sim and nginx in a temporary prefix.
// Every peer is stopped by its destructor, also when a test fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace nettest {

// A listening TCP socket on 127.0.0.1 (or on every address) with a free port.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16, bool everyAddress = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(everyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, backlog);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() {
    for (int c : accepted_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  uint16_t port() const { return port_; }
  // Accepts one connection (blocking); the listener closes it at its end.
  int accept() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c >= 0) accepted_.push_back(c);
    return c;
  }
  void closeListening() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> accepted_;
};

// A port nothing listens on (bound once, then released).
inline uint16_t closedPort() {
  LoopbackListener l;
  return l.port();
}

inline uint32_t loopbackAddress() { return htonl(INADDR_LOOPBACK); }

// True when something accepts connections on 127.0.0.1:port.
inline bool portOpen(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A child process, stopped (SIGTERM, then SIGKILL) by the destructor.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~ChildProcess() { stop(SIGTERM); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool running() const { return pid_ > 0; }
  void stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Waits (at most a minute: a simulator in Python takes seconds to start on a loaded
// machine) for a file and answers its content.
inline std::string waitForFile(const std::string& path) {
  for (int i = 0; i < 6000; ++i) {
    if (lvtest::fileExists(path)) return lvtest::readFile(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::string();
}

// A peer started as a child process: on a loaded machine its interpreter alone can
// take seconds to start.
inline bool waitForPort(uint16_t port) {
  for (int i = 0; i < 2000; ++i) {
    if (portOpen(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A GET on a connection of its own (not the client under test): the reply's body.
inline std::string rawGet(uint16_t port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[1024];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// The fault server of tests/sim on a free port; with a certificate and its key it
// speaks TLS.
class FaultServer {
 public:
  explicit FaultServer(const std::string& certificate = "", const std::string& key = "")
      : process_(arguments(certificate, key)) {
    std::string text = waitForFile(dir_.file("port"));
    port_ = static_cast<uint16_t>(std::atoi(text.c_str()));
  }
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // "connections=C bodies=B requests=R" so far.
  std::string stats() const { return rawGet(port_, "/stats"); }

 private:
  std::vector<std::string> arguments(const std::string& certificate, const std::string& key) {
    std::vector<std::string> args{lvtest::fileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
                                  lvtest::sourceDir() + "/tests/sim/http_fault_server.py", dir_.file("port")};
    if (!certificate.empty()) {
      args.push_back(certificate);
      args.push_back(key);
    }
    return args;
  }

  lvtest::TempDir dir_;
  ChildProcess process_;
  uint16_t port_ = 0;
};

using lvtest::commandOutput;

// A self-signed certificate for 127.0.0.1 made by openssl: dir/cert.pem and dir/key.pem.
inline void makeSelfSignedCertificate(const std::string& dir) {
  commandOutput("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null");
}

// "AB:CD:..." (SHA-256) of a certificate file.
inline std::string certificateFingerprint(const std::string& file) {
  std::string out = commandOutput("openssl x509 -noout -fingerprint -sha256 -in " + file);
  size_t eq = out.find('=');
  if (eq == std::string::npos) return std::string();
  std::string fp = out.substr(eq + 1);
  while (!fp.empty() && (fp.back() == '\n' || fp.back() == '\r')) fp.pop_back();
  return fp;
}

// nginx in a temporary prefix: plain and TLS servers on free ports, a self-signed
// certificate for 127.0.0.1 made by openssl, keep-alive with "timeout=5", gzip, and
// an access log whose first field is the connection number. With a back-end port
// the TLS server passes every request on to that plain HTTP server.
class NginxServer {
 public:
  explicit NginxServer(uint16_t backEndPort = 0) : backEndPort_(backEndPort) {
    const std::string& p = dir_.path();
    ::mkdir((p + "/html").c_str(), 0755);
    ::mkdir((p + "/logs").c_str(), 0755);
    ::mkdir((p + "/tmp").c_str(), 0755);
    std::string text;
    for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i) + " of a text that compresses well.\n";
    lvtest::writeFile(p + "/html/page.txt", text);
    lvtest::writeFile(p + "/html/small.txt", "hello");
    lvtest::writeFile(p + "/html/kb.bin", std::string(1024, 'k'));  // not a gzip type: sent as it is
    ::mkdir((p + "/html/ka5").c_str(), 0755);
    lvtest::writeFile(p + "/html/ka5/small.txt", "hello");
    // Basic login below /secure/: operator / s3cret.
    std::string hash = commandOutput("openssl passwd -apr1 s3cret");
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    lvtest::writeFile(p + "/htpasswd", "operator:" + hash + "\n");
    makeSelfSignedCertificate(p);
    for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
      plainPort_ = closedPort();
      tlsPort_ = closedPort();
      writeConfig();
      process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
          "nginx", "-p", p + "/", "-c", p + "/nginx.conf", "-g", "daemon off;", "-e", p + "/logs/error.log"});
      started_ = waitForPort(plainPort_) && waitForPort(tlsPort_);
      if (!started_) process_.reset();
    }
  }
  ~NginxServer() {
    if (process_) process_->stop(SIGQUIT);
  }
  bool started() const { return started_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(plainPort_) + path; }
  std::string tlsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(tlsPort_) + path;
  }
  uint16_t tlsPort() const { return tlsPort_; }
  uint16_t port() const { return plainPort_; }
  // The folder nginx serves.
  std::string htmlDir() const { return dir_.path() + "/html"; }
  // Access-log lines ("<connection> <uri> <status>") whose uri is `uri`, waiting
  // (bounded) until at least `count` of them are there.
  std::vector<std::string> requestsFor(const std::string& uri, size_t count = 0) const {
    std::vector<std::string> lines;
    for (int i = 0; i < 500; ++i) {
      lines.clear();
      std::string log = lvtest::readFile(dir_.path() + "/logs/access.log");
      size_t pos = 0;
      while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(pos, end - pos);
        size_t a = line.find(' ');
        size_t b = line.rfind(' ');
        if (a != std::string::npos && b > a && line.substr(a + 1, b - a - 1) == uri) lines.push_back(line.substr(b + 1));
        pos = end + 1;
      }
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }
  std::string certificateFile() const { return dir_.path() + "/cert.pem"; }
  // "AB:CD:..." of the certificate.
  std::string fingerprint() const { return certificateFingerprint(certificateFile()); }
  // Connection numbers of the access-log lines, in order; waits (bounded) until
  // there are at least `count` (nginx writes a line after its reply went out).
  std::vector<long> connectionNumbers(size_t count) const {
    std::vector<long> numbers;
    for (int i = 0; i < 500 && (numbers = readConnectionNumbers()).size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return numbers;
  }

 private:
  std::vector<long> readConnectionNumbers() const {
    std::vector<long> numbers;
    std::string log = lvtest::readFile(dir_.path() + "/logs/access.log");
    size_t pos = 0;
    while (pos < log.size()) {
      size_t end = log.find('\n', pos);
      if (end == std::string::npos) end = log.size();
      if (end > pos) numbers.push_back(std::atol(log.c_str() + pos));
      pos = end + 1;
    }
    return numbers;
  }

  void writeConfig() {
    const std::string& p = dir_.path();
    std::string conf;
    if (::geteuid() == 0) conf += "user root;\n";
    conf += "worker_processes 1;\npid " + p + "/nginx.pid;\nerror_log " + p + "/logs/error.log;\n";
    conf += "events { worker_connections 64; }\n";
    conf += "http {\n";
    conf += "  log_format conn '$connection $request_uri $status';\n";
    conf += "  access_log " + p + "/logs/access.log conn;\n";
    conf += "  client_body_temp_path " + p + "/tmp/body; proxy_temp_path " + p + "/tmp/proxy;\n";
    conf += "  fastcgi_temp_path " + p + "/tmp/fcgi; uwsgi_temp_path " + p + "/tmp/uwsgi; scgi_temp_path " + p +
            "/tmp/scgi;\n";
    // Replies name a keep-alive timeout only below /ka5/.
    conf += "  keepalive_timeout 60;\n";
    conf += "  gzip on; gzip_min_length 1; gzip_types text/plain; gzip_http_version 1.0;\n";
    conf += "  types { text/plain txt; }\n";
    // Event files below /EVT/ come as a controller sends them: never compressed, so ranges hold.
    std::string locations = " location /ka5/ { keepalive_timeout 60 5; } location /EVT/ { gzip off; }"
                            " location /secure/ { auth_basic \"plc\"; auth_basic_user_file " + p + "/htpasswd; }";
    conf += "  server { listen 127.0.0.1:" + std::to_string(plainPort_) + "; root " + p + "/html;" + locations + " }\n";
    if (backEndPort_ != 0)
      locations = " location / { proxy_pass http://127.0.0.1:" + std::to_string(backEndPort_) +
                  "; proxy_buffering off; }";
    conf += "  server { listen 127.0.0.1:" + std::to_string(tlsPort_) + " ssl; root " + p + "/html;" + locations + "\n";
    conf += "    ssl_certificate " + p + "/cert.pem; ssl_certificate_key " + p + "/key.pem; }\n";
    conf += "}\n";
    lvtest::writeFile(p + "/nginx.conf", conf);
  }

  lvtest::TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  uint16_t backEndPort_ = 0;
  uint16_t plainPort_ = 0;
  uint16_t tlsPort_ = 0;
  bool started_ = false;
};

}  // namespace nettest

