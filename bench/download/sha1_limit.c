/* The least work a warm check can do: read every listed file and SHA-1 it, one thread per
 * core, nothing else. What the launcher's own check takes beyond this is its overhead.
 *
 *   velmor-bench-sha1-limit LIST     (LIST: one path a line)
 *
 * Prints the number of files hashed and the XOR of their first digest bytes (so no work
 * can be left out); exits 1 when a file cannot be read. */
#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBlock = 128 * 1024, kMaxThreads = 16 };

static char** paths;
static size_t count;
static atomic_size_t next_index;
static atomic_int failed;
static atomic_uint folded;
static const EVP_MD* sha1;

static void* work(void* unused) {
  (void)unused;
  char* buf = malloc(kBlock);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned fold = 0;
  for (size_t i = atomic_fetch_add(&next_index, 1); i < count;
       i = atomic_fetch_add(&next_index, 1)) {
    int fd = open(paths[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      atomic_store(&failed, 1);
      continue;
    }
    EVP_DigestInit_ex2(ctx, sha1, NULL);
    ssize_t n;
    while ((n = read(fd, buf, kBlock)) > 0) EVP_DigestUpdate(ctx, buf, (size_t)n);
    if (n < 0) atomic_store(&failed, 1);
    close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    fold ^= md[0];
  }
  atomic_fetch_xor(&folded, fold);
  EVP_MD_CTX_free(ctx);
  free(buf);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: velmor-bench-sha1-limit LIST\n");
    return 2;
  }
  FILE* list = fopen(argv[1], "r");
  if (list == NULL) {
    perror(argv[1]);
    return 2;
  }
  size_t capacity = 0;
  char* line = NULL;
  size_t size = 0;
  ssize_t got;
  while ((got = getline(&line, &size, list)) > 0) {
    if (line[got - 1] == '\n') line[got - 1] = '\0';
    if (count == capacity) {
      capacity = capacity ? capacity * 2 : 4096;
      paths = realloc(paths, capacity * sizeof *paths);
    }
    paths[count++] = strdup(line);
  }
  fclose(list);

  sha1 = EVP_MD_fetch(NULL, "SHA1", NULL);
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  int threads = cores < 1 ? 1 : cores > kMaxThreads ? kMaxThreads : (int)cores;
  pthread_t pool[kMaxThreads];
  for (int t = 1; t < threads; ++t) pthread_create(&pool[t], NULL, work, NULL);
  work(NULL);
  for (int t = 1; t < threads; ++t) pthread_join(pool[t], NULL);
  printf("hashed %zu files, fold %02x\n", count, atomic_load(&folded));
  return atomic_load(&failed) ? 1 : 0;
}
