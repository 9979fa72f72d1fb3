// bare_responder CAPTURE: the floor a master is measured against. Binds a
// port of 127.0.0.1 that the system picks, says "port N" on standard
// output, and answers each request that CAPTURE holds with the reply held
// for it, until it is ended: it reads in recvmmsg batches, waiting for the
// first datagram, looks each request up and sends the batch's replies with
// one sendmmsg. What it does not know is not answered. CAPTURE holds
// records of a request and its reply, each a 4-byte length in host order
// and its bytes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace {

constexpr int Batch = 64;
constexpr int Largest = 16384;

bool readBytes(std::FILE *file, std::string &bytes)
{
    std::uint32_t size = 0;
    if (std::fread(&size, sizeof size, 1, file) != 1 || size > Largest)
        return false;
    bytes.resize(size);
    return std::fread(bytes.data(), 1, size, file) == size;
}

std::unordered_map<std::string, std::string> readCapture(const char *path)
{
    std::unordered_map<std::string, std::string> replies;
    std::FILE *file = std::fopen(path, "rb");
    if (!file)
        return replies;
    std::string request, reply;
    while (readBytes(file, request) && readBytes(file, reply))
        replies[request] = reply;
    std::fclose(file);
    return replies;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_responder CAPTURE\n");
        return 2;
    }
    const auto replies = readCapture(argv[1]);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (replies.empty() || ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        std::fprintf(stderr, "bare_responder: no capture in %s, or no port\n", argv[1]);
        return 1;
    }
    std::printf("port %u\n", unsigned(ntohs(local.sin_port)));
    std::fflush(stdout);

    // The room the master asks for too, so that both lose as little of a burst.
    const int receiveBuffer = 8 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    static char buffers[Batch][Largest];
    std::string key; // one buffer for every lookup: nothing allocated a request
    mmsghdr in[Batch]{}, out[Batch]{};
    iovec inVectors[Batch], outVectors[Batch];
    sockaddr_in senders[Batch];
    for (;;) {
        for (int i = 0; i < Batch; ++i) {
            inVectors[i] = {buffers[i], Largest};
            in[i].msg_hdr = {&senders[i], sizeof senders[i], &inVectors[i], 1, nullptr, 0, 0};
        }
        const int count = ::recvmmsg(fd, in, Batch, MSG_WAITFORONE, nullptr);
        int answers = 0;
        for (int i = 0; i < count; ++i) {
            key.assign(buffers[i], in[i].msg_len);
            const auto found = replies.find(key);
            if (found == replies.end())
                continue;
            outVectors[answers] = {const_cast<char *>(found->second.data()), found->second.size()};
            out[answers].msg_hdr = {&senders[i], sizeof senders[i], &outVectors[answers], 1, nullptr, 0, 0};
            ++answers;
        }
        for (int sent = 0; sent < answers;) {
            const int n = ::sendmmsg(fd, out + sent, unsigned(answers - sent), 0);
            sent += n > 0 ? n : 1;
        }
    }
}
