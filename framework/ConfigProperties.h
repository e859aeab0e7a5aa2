// The configuration store of one daemon: attribute id -> owned text (or none), filled
// with the daemon's defaults and then from its configuration file. Derived classes
// give the attribute names and defaults. Returned texts stay owned by the store.
#pragma once

#include <map>

class ConfigParser;
class LogClient;

class ConfigProperties {
 public:
  // `path` is kept as a pointer (not copied); `log` receives the reader's messages.
  ConfigProperties(const char* path, LogClient* log);
  // Destroys the reader, then frees every stored value.
  virtual ~ConfigProperties();

  ConfigProperties(const ConfigProperties&) = delete;
  ConfigProperties& operator=(const ConfigProperties&) = delete;

  // 0 and the id when `name` is a configuration key, non-zero otherwise.
  [[nodiscard]] virtual int getAttrId(const char* name, unsigned& id) = 0;
  // Stores the defaults (texts made with copyText); 0 on success.
  [[nodiscard]] virtual int setDefaults() = 0;

  // Reads the file: 0 loaded, -1 not opened or no defaults, 1 syntax error or
  // unknown name, 2 too many entries.
  [[nodiscard]] int loadConfig();
  // The stored text of `id`, or null when it has no entry or an entry without value.
  char* getProperty(unsigned id);
  // Takes ownership of `value` (made with new[], e.g. copyText; may be null) and
  // frees a value stored before under `id`.
  void addProperty(unsigned id, char* value);

  // A new[] copy of `text` (null stays null), suitable for addProperty.
  [[nodiscard]] static char* copyText(const char* text);

 protected:
  std::map<unsigned, char*> values;
  ConfigParser* parser;
};
