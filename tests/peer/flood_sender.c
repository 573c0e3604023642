/* Flood sender for the peer tests and the flood bench: sends one Ethernet frame (60 bytes, the given
 * destination MAC and EtherType, the interface's own source MAC) at a steady rate for a bounded time,
 * in batches through sendmmsg on AF_PACKET sockets that bypass the queueing discipline. Prints what
 * it sent and the rate it reached.
 *
 * usage: flood_sender IFACE DST_MAC ETHERTYPE RATE_PER_SECOND SECONDS [THREADS]
 *
 * On a veth the receiving side's work (the far end's packet sockets among it) runs in the sender's
 * system call, so one thread reaches only a few hundred thousand frames/s. THREADS senders (1-16,
 * default 1) share the rate, each with its own socket; FLOOD_CPUS="2,3" pins them to those CPUs in
 * turn. FLOOD_BATCH sets the frames per sendmmsg call (1-1024; default 64, 256 above 200,000 frames/s a
 * thread: fewer calls, longer bursts).
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kFrame = 60, kMaxBatch = 1024, kMaxThreads = 16 };

#ifndef PACKET_QDISC_BYPASS
#define PACKET_QDISC_BYPASS 20
#endif

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

struct Sender {
    pthread_t thread;
    int fd;
    int cpu; /* -1: not pinned */
    int batch;
    double rate;
    double seconds;
    double start;
    const unsigned char* frame;
    struct sockaddr_ll to;
    unsigned long long sent, errors;
};

/* Paced: after each batch the sender waits until its share of the rate allows the next one. */
static void* Run(void* arg)
{
    struct Sender* s = arg;
    if (s->cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(s->cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    static __thread struct iovec iov[kMaxBatch];
    static __thread struct mmsghdr msgs[kMaxBatch];
    memset(msgs, 0, sizeof msgs);
    for (int i = 0; i < s->batch; ++i) {
        iov[i].iov_base = (void*)s->frame;
        iov[i].iov_len = kFrame;
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &s->to;
        msgs[i].msg_hdr.msg_namelen = sizeof s->to;
    }
    for (;;) {
        const double now = Now();
        if (now - s->start >= s->seconds) break;
        const double due = (double)s->sent / s->rate;
        if (now - s->start < due) {
            const double wait = due - (now - s->start);
            struct timespec t = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
            nanosleep(&t, NULL);
            continue;
        }
        const int n = sendmmsg(s->fd, msgs, (unsigned)s->batch, 0);
        if (n > 0)
            s->sent += (unsigned long long)n;
        else
            ++s->errors;
    }
    return NULL;
}

static int EnvInt(const char* name, int fallback, int lo, int hi)
{
    const char* v = getenv(name);
    if (!v || !*v) return fallback;
    const int n = atoi(v);
    return n < lo ? lo : n > hi ? hi : n;
}

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: flood_sender IFACE DST_MAC ETHERTYPE RATE_PER_SECOND SECONDS [THREADS]\n");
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
    const int threads = argc == 7 ? atoi(argv[6]) : 1;
    if (type > 0xFFFF || !(rate >= 1 && rate <= 2e6) || !(seconds > 0 && seconds <= 60) || threads < 1 ||
        threads > kMaxThreads) {
        fprintf(stderr, "flood_sender: EtherType to 0xFFFF, rate 1 to 2000000, seconds up to 60, threads 1 to 16\n");
        return 2;
    }
    const int batch = EnvInt("FLOOD_BATCH", rate / threads > 200000 ? 256 : 64, 1, kMaxBatch);
    int cpus[kMaxThreads];
    int ncpus = 0;
    const char* list = getenv("FLOOD_CPUS");
    for (const char* p = list; p && *p && ncpus < kMaxThreads;) {
        char* end;
        const long c = strtol(p, &end, 10);
        if (end == p) break;
        if (c >= 0 && c < CPU_SETSIZE) cpus[ncpus++] = (int)c;
        p = *end == ',' ? end + 1 : end;
    }

    struct Sender senders[kMaxThreads];
    memset(senders, 0, sizeof senders);
    for (int k = 0; k < threads; ++k) {
        struct Sender* s = &senders[k];
        s->fd = socket(AF_PACKET, SOCK_RAW, 0);
        if (s->fd < 0) {
            perror("flood_sender: socket");
            return 1;
        }
        /* Straight to the driver: no queueing discipline between the sockets and the veth. */
        const int one = 1;
        setsockopt(s->fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", argv[1]);
    if (ioctl(senders[0].fd, SIOCGIFINDEX, &ifr) < 0) {
        perror("flood_sender: interface");
        return 1;
    }
    const int index = ifr.ifr_ifindex;
    if (ioctl(senders[0].fd, SIOCGIFHWADDR, &ifr) < 0) {
        perror("flood_sender: interface MAC");
        return 1;
    }
    for (int i = 0; i < 6; ++i) frame[i] = (unsigned char)m[i];
    memcpy(frame + 6, ifr.ifr_hwaddr.sa_data, 6);
    frame[12] = (unsigned char)(type >> 8);
    frame[13] = (unsigned char)type;
    memset(frame + 14, 0x5A, kFrame - 14);

    const double start = Now();
    for (int k = 0; k < threads; ++k) {
        struct Sender* s = &senders[k];
        s->to.sll_family = AF_PACKET;
        s->to.sll_ifindex = index;
        s->to.sll_halen = 6;
        memcpy(s->to.sll_addr, frame, 6);
        s->frame = frame;
        s->batch = batch;
        s->rate = rate / threads;
        s->seconds = seconds;
        s->start = start;
        s->cpu = ncpus ? cpus[k % ncpus] : -1;
        if (pthread_create(&s->thread, NULL, Run, s) != 0) {
            perror("flood_sender: thread");
            return 1;
        }
    }
    unsigned long long sent = 0, errors = 0;
    for (int k = 0; k < threads; ++k) {
        pthread_join(senders[k].thread, NULL);
        sent += senders[k].sent;
        errors += senders[k].errors;
        close(senders[k].fd);
    }
    const double took = Now() - start;
    printf("flood: %llu frames of type 0x%04lx in %.1f s (%.0f/s), %llu send errors, %d thread(s), batch %d\n", sent,
           type, took, (double)sent / took, errors, threads, batch);
    return 0;
}
