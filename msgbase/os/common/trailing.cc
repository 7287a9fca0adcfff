// Path helpers shared by every build: the trailing separator of a directory.
#include <cstring>

#include "msgbase/os/os.h"

char *AddTrailingChar(char *text, char c) {
  if (text == nullptr) return text;
  size_t n = std::strlen(text);
  if (n == 0 || text[n - 1] == c) return text;
  text[n] = c;
  text[n + 1] = '\0';
  return text;
}

char *RemoveTrailingChar(char *text, char c) {
  if (text == nullptr) return text;
  size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == c) text[n - 1] = '\0';
  return text;
}
