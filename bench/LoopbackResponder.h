#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

// A bare UDP responder on 127.0.0.1, on a thread of its own, for the
// benchmarks: each datagram of at least 3 bytes gets the reply that `answer`
// writes for it (the request is followed by a 0 byte), as fast as a plain
// loop of recvfrom and sendto goes.
class LoopbackResponder
{
public:
    using Answer = std::function<void(std::string_view request, std::string &reply)>;

    explicit LoopbackResponder(Answer answer) : m_answer(std::move(answer))
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        timeval wait{0, 100000}; // how soon the thread notices it is to stop
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackResponder()
    {
        m_running = false;
        m_thread.join();
        ::close(m_fd);
    }

    quint16 port() const { return m_port; }

private:
    void serve()
    {
        char request[16385];
        std::string reply;
        while (m_running) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const auto size = ::recvfrom(m_fd, request, sizeof request - 1, 0, reinterpret_cast<sockaddr *>(&from),
                                         &length);
            if (size < 3)
                continue;
            request[size] = '\0';
            m_answer(std::string_view(request, std::size_t(size)), reply);
            ::sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), length);
        }
    }

    Answer m_answer;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_running = true;
    std::thread m_thread;
};
