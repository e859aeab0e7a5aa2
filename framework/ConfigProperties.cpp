/*
 * Stores one new[] text per attribute id in `values`. The ConfigParser created in the constructor
 * reads the file through loadConfig and fills the store back through this object's addProperty.
 */
#include "framework/ConfigProperties.h"

#include <cstring>

#include "framework/ConfigParser.h"

ConfigProperties::ConfigProperties(const char* path, LogClient* log)
    : parser(new ConfigParser(path, log, this)) {}

ConfigProperties::~ConfigProperties() {
  // The parser holds a pointer to this store, so it goes before the values it could still reach.
  delete parser;
  for (auto& entry : values) delete[] entry.second;
}

int ConfigProperties::loadConfig() { return parser->doParse(); }

char* ConfigProperties::getProperty(unsigned id) {
  auto found = values.find(id);
  return found == values.end() ? nullptr : found->second;
}

void ConfigProperties::addProperty(unsigned id, char* value) {
  auto found = values.find(id);
  if (found != values.end()) {
    // A file entry for an id that already has a default replaces it, and the earlier text is freed
    // here.
    delete[] found->second;
    found->second = value;
    return;
  }
  values.emplace(id, value);
}

char* ConfigProperties::copyText(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = strlen(text);
  char* copy = new char[length + 1];
  // Copies length + 1 bytes so the terminating NUL comes along: "ab" gives a 3-byte array.
  memcpy(copy, text, length + 1);
  return copy;
}
