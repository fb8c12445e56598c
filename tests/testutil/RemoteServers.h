// RemoteServers.h: the loopback servers of the remote-input tests: the
// scripted stub (tests/data/base/http/stub_server.py), nginx serving a folder
// with Range support (optionally over TLS), tinyproxy as an HTTP CONNECT proxy
// with Basic credentials and microsocks as a SOCKS5 proxy; and a test
// certificate to trust through SSL_CERT_FILE.
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <memory>
#include <string>
#include <vector>

#include "testutil/LocalServer.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

inline std::string httpTestData(const std::string& name) {
  return std::string(KESTROVA_TEST_DATA) + "/base/http/" + name;
}

// The stub with `scriptJson` (see stub_server.py); it logs each request as a
// JSON line to dir/NAME.log.jsonl.
inline std::unique_ptr<LocalServer> startStub(const TempDir& dir, const std::string& scriptJson,
                                              const std::string& name = "stub") {
  std::string script = dir.write(name + ".json", scriptJson);
  return LocalServer::reporting(
      {KESTROVA_PYTHON, httpTestData("stub_server.py"), script, dir.file(name + ".log.jsonl")},
      dir.file(name + ".err"));
}

struct TestCertificate {
  std::string cert;  // PEM certificate, also the file to name in SSL_CERT_FILE
  std::string key;   // PEM private key
};

// A self-signed certificate for `subjectAltNames` ("IP:127.0.0.1,DNS:localhost").
inline TestCertificate makeCertificate(const TempDir& dir, const std::string& stem,
                                       const std::string& subjectAltNames) {
  TestCertificate c{dir.file(stem + ".crt"), dir.file(stem + ".key")};
  commandOutput("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                " -subj /CN=kestrova-test -addext subjectAltName=" + subjectAltNames +
                " -keyout " + c.key + " -out " + c.cert + " 2>/dev/null");
  return c;
}

// nginx serving `root` (which its worker must be able to read) on a free
// port, over TLS with `tls` when given. Its access log, dir/nginx/access.log,
// has a line "REQUEST-LINE STATUS sni=NAME" per request.
inline std::unique_ptr<LocalServer> startNginx(const TempDir& dir, const std::string& root,
                                               const TestCertificate* tls = nullptr) {
  std::string prefix = dir.file("nginx");
  commandOutput("mkdir -p " + prefix + "/tmp");
  return LocalServer::onFreePort(
      [&](int port) {
        std::string conf = std::string(geteuid() == 0 ? "user root;\n" : "") +
                           "daemon off;\nworker_processes 1;\npid " + prefix + "/nginx.pid;\n"
                           "error_log " + prefix + "/error.log;\nevents { worker_connections 64; }\n"
                           "http {\n  log_format k '$request $status sni=$ssl_server_name';\n"
                           "  access_log " + prefix + "/access.log k;\n"
                           "  client_body_temp_path " + prefix + "/tmp;\n  proxy_temp_path " + prefix + "/tmp;\n"
                           "  fastcgi_temp_path " + prefix + "/tmp;\n  uwsgi_temp_path " + prefix + "/tmp;\n"
                           "  scgi_temp_path " + prefix + "/tmp;\n"
                           "  server {\n    listen 127.0.0.1:" + std::to_string(port) + (tls ? " ssl" : "") + ";\n" +
                           (tls ? "    ssl_certificate " + tls->cert + ";\n    ssl_certificate_key " + tls->key + ";\n" : "") +
                           "    root " + root + ";\n  }\n}\n";
        std::string path = dir.write("nginx.conf", conf);
        return std::vector<std::string>{"/usr/sbin/nginx", "-p", prefix, "-e", prefix + "/error.log", "-c", path};
      },
      dir.file("nginx.out"));
}

// The text of nginx's access log once it has stopped growing: nginx writes
// a request's line after the reply has gone out, so a client can be done
// before the line is there.
inline std::string settledAccessLog(const TempDir& dir) {
  auto text = [&] {
    std::ifstream in(dir.file("nginx/access.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  std::string last = text();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string now = text();
    if (now == last && !now.empty()) break;
    last = now;
  }
  return last;
}

// tinyproxy on a free port; with a user it answers 407 with a Basic
// challenge until the CONNECT carries the credentials.
inline std::unique_ptr<LocalServer> startTinyproxy(const TempDir& dir, const std::string& user = "",
                                                   const std::string& password = "") {
  return LocalServer::onFreePort(
      [&](int port) {
        std::string conf = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\n"
                           "MaxClients 16\nLogLevel Connect\n";
        if (!user.empty()) conf += "BasicAuth " + user + " " + password + "\n";
        std::string path = dir.write("tinyproxy.conf", conf);
        return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", path};
      },
      dir.file("tinyproxy.log"));
}

// microsocks on a free port, asking for a user name and password when given.
inline std::unique_ptr<LocalServer> startMicrosocks(const TempDir& dir, const std::string& user = "",
                                                    const std::string& password = "") {
  return LocalServer::onFreePort(
      [&](int port) {
        std::vector<std::string> argv{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
        if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
        return argv;
      },
      dir.file("microsocks.log"));
}

// The stub's request log, one JSON text per request, in arrival order.
inline std::vector<std::string> stubRequests(const TempDir& dir, const std::string& name = "stub") {
  std::vector<std::string> lines;
  std::string text = readFile(dir.file(name + ".log.jsonl"));
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// Sets an environment variable for the length of a scope (unset: null).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};
