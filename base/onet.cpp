#include "base/onet.h"
#include "base/olog.h"
#include "base/omem.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

int onet_global_init() { return 0; }
int onet_global_deinit() { return 0; }

int onet_get_host_info(void*, char** main_addr, char** all_addrs)
{
	// The list starts as an empty omem text so the appends always have a block to grow; it is
	// freed unused when no all_addrs is asked for.
	char* list = omem_strdup("");
	struct ifaddrs* ifs = nullptr;
	if (getifaddrs(&ifs) != 0) {
		olog_message("getifaddrs() error %d", errno);
		omem_free(list);
		return -2;
	}
	for (struct ifaddrs* i = ifs; i; i = i->ifa_next) {
		if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || !strcmp(i->ifa_name, "lo")) continue;
		int family = i->ifa_addr->sa_family;
		if (family != AF_INET && family != AF_INET6) continue;
		char addr[INET6_ADDRSTRLEN];
		const void* raw = family == AF_INET ? (const void*)&((struct sockaddr_in*)i->ifa_addr)->sin_addr
											: (const void*)&((struct sockaddr_in6*)i->ifa_addr)->sin6_addr;
		if (!inet_ntop(family, raw, addr, sizeof(addr))) {
			olog_message("%s: inet_ntop failed!\n", i->ifa_name);
			continue;
		}
		olog_message("%s: %s\n", i->ifa_name, addr);
		bool loopback = family == AF_INET && strstr(addr, "127.0.0.1");
		if (all_addrs && list && !loopback) {
			// A failed growth keeps the block as it was.
			char* grown = omem_strcat_resize(list, addr);
			if (grown) list = grown;
			// The blank is only appended after the address itself went in, so a failed growth
			// never leaves a separator without an address.
			grown = grown ? omem_strcat_resize(list, " ") : nullptr;
			if (grown) list = grown;
		}
		if (family == AF_INET && main_addr && !*main_addr &&
			(!strcmp(i->ifa_name, "en0") || !strncmp(addr, "192.168.", 8)))
			*main_addr = omem_strdup(addr);
	}
	freeifaddrs(ifs);
	if (!all_addrs) {
		omem_free(list);
		return 0;
	}
	if (list) {
		size_t n = strlen(list);
		if (n > 1 && list[n - 1] == ' ') list[n - 1] = 0;
	}
	*all_addrs = list;
	return 0;
}
