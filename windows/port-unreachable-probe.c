/* Whether this Windows (or Wine) tells a UDP socket of a port where nothing
   listens: sends one datagram to 127.0.0.1:PORT and waits up to two seconds
   for the refusal. Exits 0 when it came, 1 when it did not. */
#include <winsock2.h>
#include <mswsock.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    WSADATA data;
    SOCKET s;
    struct sockaddr_in to = {0};
    BOOL on = TRUE;
    DWORD returned = 0;
    fd_set readable;
    struct timeval wait = {2, 0};
    char c;

    if (argc != 2 || WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 2;
    s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    WSAIoctl(s, SIO_UDP_CONNRESET, &on, sizeof on, NULL, 0, &returned, NULL, NULL);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((u_short)atoi(argv[1]));
    sendto(s, "1", 1, 0, (struct sockaddr *)&to, sizeof to);
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    if (select(0, &readable, NULL, NULL, &wait) != 1)
        return 1;
    return recv(s, &c, 1, 0) == SOCKET_ERROR && WSAGetLastError() == WSAECONNRESET ? 0 : 1;
}
