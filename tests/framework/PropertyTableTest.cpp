// The key table that every daemon's properties class is built on: names found in any
// case at their position, defaults ("" and null alike mean none), the checks with the
// shared ranges at their edges, and the readers of a stored value.
#include "framework/PropertyTable.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "framework/ConfigProperties.h"
#include "framework/LogClient.h"
#include "framework/Utils.h"

namespace {

using Check = PropertyTable::Check;

// Null-terminated, and a name's position here is its id: find gives "bindIp" 0 up to "note" 4, so
// the order of TableProperties::Id must match it.
const char* const kNames[] = {"bindIp", "bindPort", "logType", "colour", "note", nullptr};
// Read in step with kNames, one default per name. The empty string and null both give a key an
// entry without a value, as for bindIp, colour and note.
const char* const kDefaults[] = {"", "1980", "system", nullptr, "", nullptr};
// Null-terminated choices for Check::choice, matched in any case ("GREEN" passes, "blue" fails).
const char* kColours[] = {"red", "green", nullptr};

// A store whose keys are those of kNames, looked up and defaulted through the table.
class TableProperties : public ConfigProperties {
 public:
  // These values are the positions in kNames, which is what getAttrId yields for each name.
  enum Id : unsigned { kBindIp, kBindPort, kLogType, kColour, kNote };

  explicit TableProperties(LogClient* log) : ConfigProperties("/none", log) {}

  // Matches whole names in any case: "bind" and "bindIpx" fail, as do "" and null. On a miss it
  // returns -1 and leaves `id` as it was (42 stays 42).
  int getAttrId(const char* name, unsigned& id) override { return table.find(name, id); }
  // Gives every key in kNames an entry and replaces what was set before. In the defaults test,
  // bindPort set to "25" reads "1980" afterwards, and colour set to "red" has no value.
  int setDefaults() override {
    table.storeDefaults(*this);
    return 0;
  }

  // Stores a copy of `text` (null: an entry without a value) under `id`.
  void set(unsigned id, const char* text) { addProperty(id, copyText(text)); }
  // Tells a key stored without a value apart from a key with no entry at all, which getProperty
  // alone cannot, since it gives null for both.
  bool hasEntry(unsigned id) const { return values.count(id) == 1; }
  size_t entryCount() const { return values.size(); }

 private:
  // Built at compile time from the two arrays and shared by every instance.
  static constexpr PropertyTable table{kNames, kDefaults};
};

class PropertyTableTest : public ::testing::Test {
 protected:
  // `log` is declared before `store`, so it exists when its address is handed to the store.
  PropertyTableTest() : log("test"), store(&log) {}

  LogClient log;
  TableProperties store;
};

TEST_F(PropertyTableTest, NamesAreFoundInAnyCaseAtTheirPosition) {
  const std::vector<std::pair<const char*, unsigned>> names = {
      {"bindIp", 0}, {"BINDPORT", 1}, {"logtype", 2}, {"Colour", 3}, {"note", 4}};
  for (const auto& [name, expected] : names) {
    unsigned id = 99;
    EXPECT_EQ(store.getAttrId(name, id), 0) << name;
    EXPECT_EQ(id, expected) << name;
  }
  for (const char* unknown : {"bindIpx", "bind", "", static_cast<const char*>(nullptr)}) {
    unsigned id = 42;
    EXPECT_EQ(store.getAttrId(unknown, id), -1) << (unknown ? unknown : "(null)");
    EXPECT_EQ(id, 42u);
  }
}

TEST_F(PropertyTableTest, DefaultsGiveEveryKeyAnEntryAndAnEmptyOrNullDefaultNoValue) {
  store.set(TableProperties::kBindPort, "25");
  store.set(TableProperties::kColour, "red");
  ASSERT_EQ(store.setDefaults(), 0);
  // One entry for each of the five names, including the three whose default gives no value.
  EXPECT_EQ(store.entryCount(), 5u);
  for (unsigned id : {TableProperties::kBindIp, TableProperties::kColour, TableProperties::kNote}) {
    EXPECT_TRUE(store.hasEntry(id)) << id;
    EXPECT_EQ(store.getProperty(id), nullptr) << id;
  }
  ASSERT_NE(store.getProperty(TableProperties::kBindPort), nullptr);
  EXPECT_STREQ(store.getProperty(TableProperties::kBindPort), "1980");
  // The store owns a copy, not the table's text.
  EXPECT_NE(static_cast<const char*>(store.getProperty(TableProperties::kBindPort)), kDefaults[1]);
  EXPECT_STREQ(store.getProperty(TableProperties::kLogType), "system");
}

struct CheckCase {
  Check check;
  const char* value;  // null: the key has no value
  bool passes;
};

TEST_F(PropertyTableTest, EachKindOfCheckAndTheSharedRangesAtTheirEdges) {
  const unsigned id = TableProperties::kNote;
  // Each range is probed just inside and just outside its edges: ports 1..65535, timeouts from 1
  // up to 65535, threads 1..128, log levels 0..2. A key with no value fails every kind of check.
  const std::vector<CheckCase> cases = {
      {Check::address(id), "127.0.0.1", true},
      {Check::address(id), "127.0.0", false},
      {Check::address(id), nullptr, false},
      {Check::number(id, PropertyTable::kPortRange), "0", false},
      {Check::number(id, PropertyTable::kPortRange), "1", true},
      {Check::number(id, PropertyTable::kPortRange), "65535", true},
      {Check::number(id, PropertyTable::kPortRange), "65536", false},
      {Check::number(id, PropertyTable::kTimeoutRange), "0", false},
      {Check::number(id, PropertyTable::kTimeoutRange), "65535", true},
      {Check::number(id, PropertyTable::kTimeoutRange), "65536", false},
      {Check::number(id, PropertyTable::kThreadRange), "0", false},
      {Check::number(id, PropertyTable::kThreadRange), "1", true},
      {Check::number(id, PropertyTable::kThreadRange), "128", true},
      {Check::number(id, PropertyTable::kThreadRange), "129", false},
      {Check::number(id, PropertyTable::kLogLevelRange), "0", true},
      {Check::number(id, PropertyTable::kLogLevelRange), "2", true},
      {Check::number(id, PropertyTable::kLogLevelRange), "3", false},
      {Check::number(id, PropertyTable::kLogLevelRange), nullptr, false},
      {Check::choice(id, kColours), "GREEN", true},
      {Check::choice(id, kColours), "blue", false},
      {Check::choice(id, kColours), nullptr, false},
      {Check::notEmpty(id), "x", true},
      {Check::notEmpty(id), "", false},
      {Check::notEmpty(id), nullptr, false},
  };
  for (const CheckCase& c : cases) {
    // Every case reuses the note key, so each round stores that case's value before the check
    // reads it.
    store.set(id, c.value);
    const std::string what = std::string("kind ") + std::to_string(c.check.kind) + " value " +
                             (c.value != nullptr ? c.value : "(none)");
    EXPECT_EQ(PropertyTable::passes(store, c.check), c.passes) << what;
    const Check alone[] = {c.check};
    // A run of one check must agree with passes, giving 0 for a pass and -1 for a failure.
    EXPECT_EQ(PropertyTable::runChecks(store, alone), c.passes ? 0 : -1) << what;
  }
}

// A check reads the store and nothing else, so the order of a run cannot be seen from
// outside it: what can is that one failing check, wherever it stands, fails the run.
TEST_F(PropertyTableTest, ARunPassesOnlyWhenEveryCheckPasses) {
  // After the defaults, bindPort holds "1980" and logType holds "system", while colour and note
  // have no value. Each failing run below relies on one of these: note is empty, colour has no
  // choice, and "system" is no number within 0..2.
  ASSERT_EQ(store.setDefaults(), 0);
  store.set(TableProperties::kBindIp, "10.0.0.1");
  const Check passing[] = {Check::address(TableProperties::kBindIp),
                           Check::number(TableProperties::kBindPort, PropertyTable::kPortRange)};
  EXPECT_EQ(PropertyTable::runChecks(store, passing), 0);
  const Check failingLast[] = {Check::address(TableProperties::kBindIp),
                               Check::notEmpty(TableProperties::kNote)};
  EXPECT_EQ(PropertyTable::runChecks(store, failingLast), -1);
  const Check failingFirst[] = {Check::choice(TableProperties::kColour, kColours),
                                Check::address(TableProperties::kBindIp)};
  EXPECT_EQ(PropertyTable::runChecks(store, failingFirst), -1);
  const Check failingBetween[] = {
      Check::address(TableProperties::kBindIp), Check::number(TableProperties::kLogType, {0, 2}),
      Check::number(TableProperties::kBindPort, PropertyTable::kPortRange)};
  EXPECT_EQ(PropertyTable::runChecks(store, failingBetween), -1);
  // A run with no checks passes.
  EXPECT_EQ(PropertyTable::runChecks(store, std::span<const Check>()), 0);
}

TEST_F(PropertyTableTest, AChoiceIsTakenByItsFirstLetterInAnyCase) {
  const unsigned id = TableProperties::kNote;
  const std::vector<std::pair<const char*, bool>> cases = {
      {"yes", true}, {"YES", true}, {"Yonder", true}, {"no", false}, {"", false}, {nullptr, false}};
  for (const auto& [value, starts] : cases) {
    store.set(id, value);
    // Only the first letter counts, compared in any case, so "Yonder" passes. An empty or missing
    // value starts with no letter.
    EXPECT_EQ(PropertyTable::startsWithLetter(store, id, 'y'), starts)
        << (value != nullptr ? value : "(none)");
  }
}

TEST_F(PropertyTableTest, ValuesAreReadByNameInAnyCase) {
  ASSERT_EQ(store.setDefaults(), 0);
  EXPECT_STREQ(PropertyTable::valueOf(store, "LOGTYPE"), "system");
  // bindIp's default is "", so the key has no value to read.
  EXPECT_EQ(PropertyTable::valueOf(store, "bindIp"), nullptr);
  EXPECT_EQ(PropertyTable::valueOf(store, "unknown"), nullptr);
  EXPECT_EQ(PropertyTable::numberOf(store, "BindPort", PropertyTable::kPortRange), 1980u);
  // 1980 lies outside the thread range of 1..128, so the same stored text reads as kInvalidNumber
  // here.
  EXPECT_EQ(PropertyTable::numberOf(store, "bindPort", PropertyTable::kThreadRange),
            Utils::kInvalidNumber);
  EXPECT_EQ(PropertyTable::numberOf(store, "unknown", PropertyTable::kPortRange),
            Utils::kInvalidNumber);
  // A key without a value gives kInvalidNumber, the same as an unknown name.
  EXPECT_EQ(PropertyTable::numberOf(store, "bindIp", PropertyTable::kPortRange),
            Utils::kInvalidNumber);
}

}  // namespace
