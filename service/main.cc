// Placeholder entry until the service host exists: prints the program's purpose.
#include <cstdio>

int main() {
  printf("tolvanadvd: advertisement daemon of an audio-over-IP node (under construction)\n");
  return 0;
}
