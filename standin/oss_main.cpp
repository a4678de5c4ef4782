// quevra-oss-standin: the OSS stand-in on its own, for tests and benchmarks.
//   quevra-oss-standin --port 0 --data DIR [--bucket NAME] [--endpoint NAME]
//                      [--region NAME] --cred ID:SECRET:TOKEN[:EXPIRES] ...
// EXPIRES is seconds since the epoch. Prints "listening 127.0.0.1:PORT" once
// ready; SIGTERM or SIGINT stops it.

#include "oss_service.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

namespace {

httplib::Server* g_server = nullptr;

void on_signal(int) {
    if (g_server) g_server->stop();
}

int usage() {
    std::cerr << "usage: quevra-oss-standin --port N --data DIR [--bucket NAME] [--endpoint NAME]"
                 " [--region NAME] --cred ID:SECRET:TOKEN[:EXPIRES]...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int port = 0;
    quevra::standin::OssServiceOptions options;
    quevra::standin::InMemoryCredentials creds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--port")
            port = std::atoi(value.c_str());
        else if (arg == "--data")
            options.dataFolder = value;
        else if (arg == "--bucket")
            options.bucket = value;
        else if (arg == "--endpoint")
            options.endpoint = value;
        else if (arg == "--region")
            options.region = value;
        else if (arg == "--cred") {
            auto c = quevra::standin::parse_cred_arg(value);
            if (!c) return usage();
            creds.add(*c);
        } else
            return usage();
    }
    if (options.dataFolder.empty()) return usage();

    quevra::standin::OssService service(options, creds);
    httplib::Server server;
    // Enough workers for every part an uploader keeps in flight.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.set_keep_alive_max_count(100000);
    // Answers go out at once, as a real service's do: without it a small
    // answer body written after its headers on a kept connection waits for
    // the client's delayed acknowledgement (about 40 ms).
    server.set_tcp_nodelay(true);
    server.set_read_timeout(60, 0);
    service.registerRoutes(server);

    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    g_server = &server;
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::cout << "listening 127.0.0.1:" << bound << std::endl;
    server.listen_after_bind();
    return 0;
}
