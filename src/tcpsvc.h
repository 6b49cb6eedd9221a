// The service port: line requests from programs on this host, answered by
// the master's incoming_service.
#ifndef TCPSVC_H
#define TCPSVC_H

constexpr int TCPSVC_QUEUE_SIZE = 1536;
constexpr int TCPSVC_MAX_CONNECTIONS = 32;

extern int tcpsvc_count;

// Opens the listener on service_port (nothing when it is negative; a
// failure leaves the driver without a service port).
void tcpsvc_init();

#endif
