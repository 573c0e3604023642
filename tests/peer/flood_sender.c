/* Flood sender for the peer tests: sends one Ethernet frame (60 bytes, the given destination MAC and
 * EtherType, the interface's own source MAC) at a steady rate for a bounded time, in batches through
 * sendmmsg on an AF_PACKET socket. Prints what it sent and the rate it reached.
 *
 * usage: flood_sender IFACE DST_MAC ETHERTYPE RATE_PER_SECOND SECONDS
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kFrame = 60, kBatch = 64 };

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: flood_sender IFACE DST_MAC ETHERTYPE RATE_PER_SECOND SECONDS\n");
        return 2;
    }
    unsigned char frame[kFrame] = {0};
    unsigned int m[6];
    if (sscanf(argv[2], "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6) {
        fprintf(stderr, "flood_sender: bad MAC %s\n", argv[2]);
        return 2;
    }
    const unsigned long type = strtoul(argv[3], NULL, 0);
    const double rate = atof(argv[4]);
    const double seconds = atof(argv[5]);
    if (type > 0xFFFF || !(rate >= 1 && rate <= 2e6) || !(seconds > 0 && seconds <= 60)) {
        fprintf(stderr, "flood_sender: EtherType to 0xFFFF, rate 1 to 2000000, seconds up to 60\n");
        return 2;
    }
    const int fd = socket(AF_PACKET, SOCK_RAW, 0);
    if (fd < 0) {
        perror("flood_sender: socket");
        return 1;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", argv[1]);
    if (ioctl(fd, SIOCGIFINDEX, &ifr) < 0) {
        perror("flood_sender: interface");
        return 1;
    }
    const int index = ifr.ifr_ifindex;
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) < 0) {
        perror("flood_sender: interface MAC");
        return 1;
    }
    for (int i = 0; i < 6; ++i) frame[i] = (unsigned char)m[i];
    memcpy(frame + 6, ifr.ifr_hwaddr.sa_data, 6);
    frame[12] = (unsigned char)(type >> 8);
    frame[13] = (unsigned char)type;
    memset(frame + 14, 0x5A, kFrame - 14);

    struct sockaddr_ll to;
    memset(&to, 0, sizeof to);
    to.sll_family = AF_PACKET;
    to.sll_ifindex = index;
    to.sll_halen = 6;
    memcpy(to.sll_addr, frame, 6);
    struct iovec iov[kBatch];
    struct mmsghdr msgs[kBatch];
    memset(msgs, 0, sizeof msgs);
    for (int i = 0; i < kBatch; ++i) {
        iov[i].iov_base = frame;
        iov[i].iov_len = kFrame;
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &to;
        msgs[i].msg_hdr.msg_namelen = sizeof to;
    }
    /* Paced: after each batch the sender waits until the rate allows the next one. */
    const double start = Now();
    unsigned long long sent = 0, errors = 0;
    for (;;) {
        const double now = Now();
        if (now - start >= seconds) break;
        const double due = (double)sent / rate;
        if (now - start < due) {
            const double wait = due - (now - start);
            struct timespec t = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
            nanosleep(&t, NULL);
            continue;
        }
        const int n = sendmmsg(fd, msgs, kBatch, 0);
        if (n > 0)
            sent += (unsigned long long)n;
        else
            ++errors;
    }
    const double took = Now() - start;
    printf("flood: %llu frames of type 0x%04lx in %.1f s (%.0f/s), %llu send errors\n", sent, type, took,
           (double)sent / took, errors);
    close(fd);
    return 0;
}
