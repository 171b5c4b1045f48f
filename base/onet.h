// Host network information.
#pragma once

int onet_global_init();
int onet_global_deinit();

// Lists the addresses of the interfaces that are up (not "lo"). main_addr, when
// given and still null, gets the first 192.168.* address (or en0's); all_addrs,
// when given, gets every address separated by blanks. Both are omem texts owned
// by the caller. 0, or -2 when the interface list cannot be read.
int onet_get_host_info(void* unused, char** main_addr, char** all_addrs);
