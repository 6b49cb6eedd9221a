// Signals, the clocks and the random numbers.
//
// A signal handler only records: it sets the signal's bit in
// `pending_signals` (and reaps a child for SIGCHLD).  The main loop turns
// pending bits into one task that hands one signal per run to the master's
// external_signal, lowest bit first, so the order of the table is also the
// order of delivery.  The bit set is read and cleared with the signals
// blocked, so a signal arriving meanwhile waits for the next run.  When
// there is no master or it has no external_signal, HUP, INT and TERM start
// the normal shutdown instead, and the other signals are dropped.
//
// The alarm clock `alarm_time` counts seconds from the first clock reading
// and never goes backwards: when the wall clock is set back, the alarm
// clock stands still at its last value and goes on from there, so alarms
// neither fire early nor run twice.
#include "signals.h"

#include <sys/time.h>
#include <sys/wait.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "backend.h"
#include "interpret.h"
#include "main.h"
#include "master.h"
#include "simulate.h"

volatile uint64_t pending_signals;
sigset_t sigs_to_block;
task *signal_task;
double current_time;
double alarm_time;
void (*signal_delivery_hook)(const char *name);

// ---------------------------------------------------------------------------
// Signals

struct signal_entry {
    int sig;
    const char *name;      // as the master receives it
    bool ends_by_default;  // starts the shutdown when the master has no external_signal
};

// Entry i owns bit i of pending_signals.  A signal that reaches the handler
// without being listed takes the bit after the table.
static const signal_entry signal_table[] = {
    {SIGCHLD, "CHLD", false}, {SIGHUP, "HUP", true},    {SIGINT, "INT", true},
    {SIGQUIT, "QUIT", false}, {SIGTERM, "TERM", true},  {SIGUSR1, "USR1", false},
    {SIGUSR2, "USR2", false}, {SIGTSTP, "TSTP", false}, {SIGCONT, "CONT", false},
};
constexpr int NUM_TABLE_SIGNALS = sizeof signal_table / sizeof signal_table[0];
constexpr int UNKNOWN_SIGNAL_BIT = NUM_TABLE_SIGNALS;

void init_signals() {
    sigemptyset(&sigs_to_block);
    for (const signal_entry &e : signal_table) sigaddset(&sigs_to_block, e.sig);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = sig_handler;
    sa.sa_mask = sigs_to_block;
    sa.sa_flags = SA_RESTART;
    for (const signal_entry &e : signal_table) sigaction(e.sig, &sa, nullptr);
}

void sig_handler(int sig) {
    int bit = UNKNOWN_SIGNAL_BIT;
    for (int i = 0; i < NUM_TABLE_SIGNALS; i++) {
        if (signal_table[i].sig == sig) {
            bit = i;
            break;
        }
    }
    if (sig == SIGCHLD) {
        // The interrupted code may be about to read errno.
        int saved_errno = errno;
        waitpid(-1, nullptr, WNOHANG);
        errno = saved_errno;
    }
    pending_signals = pending_signals | (uint64_t(1) << bit);
}

// The delivery task: one signal per run, re-queued while more are pending.
static void send_signals(void *) {
    sigset_t old;
    sigprocmask(SIG_BLOCK, &sigs_to_block, &old);
    uint64_t pending = pending_signals;
    int bit = pending ? std::countr_zero(pending) : -1;
    if (bit >= 0) pending_signals = pending & ~(uint64_t(1) << bit);
    bool more = pending_signals != 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);

    // Settled before the master runs, so that an error there cannot lose
    // the signals still pending.
    if (more)
        reschedule_task(signal_task);
    else
        signal_task = nullptr;
    if (bit < 0) return;

    const char *name = bit < NUM_TABLE_SIGNALS ? signal_table[bit].name : "UNKNOWN";
    if (signal_delivery_hook) signal_delivery_hook(name);
    if (master_apply_missing(M_EXTERNAL_SIGNAL)) {
        // Nobody decides, and a driver deaf to these could only be stopped
        // with SIGKILL, losing what the shutdown would have saved.
        if (bit < NUM_TABLE_SIGNALS && signal_table[bit].ends_by_default) game_is_being_shut_down = 1;
        return;
    }
    push_constant_string(name);
    apply_master_ob(M_EXTERNAL_SIGNAL, 1);
}

void deliver_signals() {
    if (!signal_task && pending_signals) signal_task = create_task(send_signals, nullptr);
}

// ---------------------------------------------------------------------------
// Clocks

static bool clock_started;
static double alarm_base_time;  // wall-clock time of alarm time 0
static double alarm_last_time;  // the last alarm time handed out

void set_current_time_from(double now) {
    current_time = now;
    if (!clock_started) {
        alarm_base_time = current_time;
        clock_started = true;
    }
    alarm_time = current_time - alarm_base_time;
    if (alarm_time < alarm_last_time) {
        alarm_time = alarm_last_time;
        alarm_base_time = current_time - alarm_last_time;
    }
    alarm_last_time = alarm_time;
}

void set_current_time() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    set_current_time_from(tv.tv_sec + tv.tv_usec * 1e-6);
}

void restart_alarm_clock() {
    clock_started = false;
    alarm_last_time = 0;
}

const char *time_string(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    const char *text = ctime(&tt);
    // ctime fails for years it cannot represent.  Callers strip the final
    // newline, so an empty line stands in for the text.
    return text ? text : "\n";
}

// ---------------------------------------------------------------------------
// Random numbers

double random_from_draws(long a, long b) {
    double d = (a * 0x1p-31 + b) * 0x1p-31;
    // The exact sum needs 62 bits; for the largest draws it rounds up to
    // 2^31, which would make the result 1.0 and random_number(n) return n.
    return d < 1.0 ? d : std::nextafter(1.0, 0.0);
}

double random_float(int seedlen, const unsigned char *seed) {
    if (seedlen <= 0) {
        long a = lrand48();
        long b = lrand48();
        return random_from_draws(a, b);
    }
    // The private 48-bit state, byte 0 lowest; nothing touches the
    // process-wide generator.
    unsigned char state[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < seedlen; i++) state[i % 6] ^= seed[i];
    unsigned short xsubi[3];
    for (int k = 0; k < 3; k++)
        xsubi[k] = static_cast<unsigned short>(state[2 * k] | state[2 * k + 1] << 8);
    long a = nrand48(xsubi);
    long b = nrand48(xsubi);
    return random_from_draws(a, b);
}

int64_t random_number(int64_t n, int seedlen, const unsigned char *seed) {
    return static_cast<int64_t>(n * random_float(seedlen, seed));
}
