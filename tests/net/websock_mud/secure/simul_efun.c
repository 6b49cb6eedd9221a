/* The telnet-option routines, bound to the driver's native module. */
int telnet_offer(object user, int option) = "telnet_offer";
int query_telnet_option(object user, int option) = "query_telnet_option";
int send_gmcp(object user, string package, mixed data) = "send_gmcp";
int *query_window_size(object user) = "query_window_size";
