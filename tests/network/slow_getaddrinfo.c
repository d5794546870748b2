// Preloaded into a child of network_tests: a getaddrinfo that takes half a minute over names
// under "slow.test" and asks the real one about any other, so a test meets a resolver that is
// slow for real without a slow network.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <time.h>

typedef int (*Lookup)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res) {
  static const char kSlow[] = "slow.test";
  const size_t n = node != NULL ? strlen(node) : 0;
  if (n >= sizeof kSlow - 1 && strcmp(node + n - (sizeof kSlow - 1), kSlow) == 0) {
    struct timespec left = {30, 0};
    while (nanosleep(&left, &left) != 0) {
    }
    return EAI_AGAIN;
  }
  const Lookup real = (Lookup)dlsym(RTLD_NEXT, "getaddrinfo");
  return real != NULL ? real(node, service, hints, res) : EAI_FAIL;
}
