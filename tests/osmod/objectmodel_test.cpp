// The object-model kit: handle tables, result texts, enumeration texts, parameter readers,
// the iterator protocol and the iterator adapter. That the result texts evaluate in the
// script engine is shown by tests/scripts/engine_test.cpp, whose test class writes them
// with this kit.
#include "osmod/objectmodel.h"

#include "host/sy/account.h"
#include "host/sy/acl.h"
#include "host/sy/filesystem.h"
#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"

namespace {

using testing_support::ModuleTest;

// A library object whose end the tests can see.
class IThing : public IIaUnknown {
public:
    // The id lets a test tell which object a handle resolves to, since two handles may share one
    // object.
    virtual int id() const = 0;
};
class IDirThing : public IThing {};

// Each destruction increments the caller's counter, so a test sees exactly when the last reference
// to an object goes. Because it implements IDirThing, it passes the directory check that
// CPlainThing fails.
class CThing : public CRefCounted<IDirThing> {
public:
    CThing(int id, int* deaths) : m_id(id), m_deaths(deaths) {}
    ~CThing() override { ++*m_deaths; }
    int id() const override { return m_id; }

private:
    int m_id;
    int* m_deaths;
};

// Implements only IThing, so a lookup that asks for IDirThing rejects it.
class CPlainThing : public CRefCounted<IThing> {
public:
    int id() const override { return -1; }
};

// A vector-backed iterator: isDone compares the position with the size, and get uses at, so
// reading past the end throws std::out_of_range.
template <class T>
class CListIterator : public CRefCounted<ISyIterator<T>> {
public:
    explicit CListIterator(std::vector<T> items) : m_items(std::move(items)) {}
    bool isDone() const override { return m_pos == m_items.size(); }
    T get() const override { return m_items.at(m_pos); }
    void next() override { ++m_pos; }

private:
    std::vector<T> m_items;
    std::size_t m_pos = 0;
};

// The enumerations of the file objects, as the classes declare theirs.
constexpr CEnumName<eNodeType> kNodeTypeNames[] = {
    {NT_UNKNOWN, u"UNKNOWN"}, {NT_DIRECTORY, u"DIRECTORY"}, {NT_FILE, u"FILE"},  {NT_LINK, u"LINK"},
    {NT_CHARACTER, u"CHARACTER"}, {NT_BLOCK, u"BLOCK"},   {NT_FIFO, u"FIFO"}, {NT_SOCKET, u"SOCKET"},
};
constexpr CEnumTable<eNodeType> kNodeType{u"eNodeType", kNodeTypeNames};

constexpr CEnumName<ePublicId> kPublicIdNames[] = {
    {SY_PUBLIC_EVERYONE, u"Everyone"}, {SY_PUBLIC_ADMINISTRATORS, u"Administrators"}, {SY_PUBLIC_SYSTEM, u"System"}};
// The trailing true goes with exact-case matching. WholeValueTextOutsideTheTableLogsAndThrows
// rejects "everyone" here, while kNodeType, built without it, accepts "lInK".
constexpr CEnumTable<ePublicId> kPublicId{u"ePublicId", kPublicIdNames, true};

constexpr CEnumName<eCopyMode> kCopyModeNames[] = {
    {CM_MISSING, u"MISSING"},         {CM_EXISTING, u"EXISTING"},       {CM_TIMESTAMP, u"TIMESTAMP"},
    {CM_VERSION, u"VERSION"},         {CM_NONRECURSIVE, u"NONRECURSIVE"}, {CM_WITHREBOOT, u"WITHREBOOT"},
    {CM_INSTALLDLL, u"INSTALLDLL"},
};
constexpr CEnumTable<eCopyMode> kCopyMode{u"eCopyMode", kCopyModeNames};

constexpr CEnumName<eACLInheritMode> kInheritNames[] = {
    {INHERITNONE, u"INHERITNONE"}, {INHERITONLY, u"INHERITONLY"}, {INHERITFILES, u"INHERITFILES"},
    {INHERITDIRECTORIES, u"INHERITDIRECTORIES"}};
constexpr CEnumTable<eACLInheritMode> kInherit{u"eACLInheritMode", kInheritNames};

constexpr CEnumName<unsigned> kMountOptionNames[] = {
    {FSMount::MO_READ, u"READ"}, {FSMount::MO_WRITE, u"WRITE"}, {FSMount::MO_EXECUTE, u"EXECUTE"},
    {FSMount::MO_READ | FSMount::MO_WRITE | FSMount::MO_EXECUTE, u"FULL"}, {FSMount::MO_NOSUID, u"NOSUID"},
    {FSMount::MO_PERMANENT, u"PERMANENT"}};
// FULL is the union of three other entries, so a value holding all three is written with FULL as
// well as with each of them, as FlagsAsText expects for 0x7.
constexpr CEnumTable<unsigned> kMountOptions{u"eMountOptions", kMountOptionNames};

// The services write mode: the names overlap, so one text sets several flags.
constexpr CEnumName<unsigned> kWModeNames[] = {
    {0, u"APPEND"}, {1, u"REPLACE"}, {2, u"REPLACE_NAME"}, {5, u"REMOVE"}, {6, u"REMOVE_NAME"}};
// Traced: "REPLACE_NAME" contains both "REPLACE" (1) and "REPLACE_NAME" (2), reading as 1|2 = 3.
// "remove_name" matches 5 and 6 regardless of case, giving 7. APPEND is 0 and adds nothing.
constexpr CEnumTable<unsigned> kWMode{u"eWMode", kWModeNames};

// Each test writes through its own CModuleMessages, whose log book names the function
// "CTestModel::method()"; that text comes back as the last parameter of the bad-argument messages.
class ObjectModelTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        messages = std::make_unique<CModuleMessages>(u"kestrum", u"CTestModel");
        book().setFunctionName(u"CTestModel::method()");
    }
    void TearDown() override {
        // Messages are released before the base teardown, the reverse of the order in which SetUp
        // made them.
        messages.reset();
        ModuleTest::TearDown();
    }
    CModuleLogBook& book() { return messages->logBook(); }
    // Message lines of the test's log book so far.
    std::vector<std::string> logged() {
        // Transaction 0 is closed before the log lines are read. The filter then keeps only lines
        // of type message, so other log entries do not count toward the expected sizes.
        messages->transactions().closeTransaction(0);
        std::vector<std::string> out;
        for (const auto& l : logLines())
            if (has(l, "\"type\":\"message\"")) out.push_back(l);
        return out;
    }

    std::unique_ptr<CModuleMessages> messages;
};

std::string u8(const iastring& s) { return quillon::toUtf8(s); }

// ---- handle tables ----------------------------------------------------------------------

TEST_F(ObjectModelTest, LookupBeyondTheEndThrowsVectorAndLogsNothing) {
    int deaths = 0;
    CHandleTable<IThing> table("thing");
    table.append(makeRef<CThing>(7, &deaths));
    table.append(makeRef<CThing>(8, &deaths));
    // "-1" reads as the largest size_t, "2" is exactly the size and "3" lies beyond it. Each must
    // fail with std::out_of_range, whose message the test pins, rather than the
    // std::invalid_argument used for cleared slots.
    for (const char16_t* handle : {u"-1", u"2", u"3", u"-9223372036854775808"}) {
        SCOPED_TRACE(u8(handle));
        std::size_t h = readHandle(book(), {{u"index", handle}}, u"index");
        try {
            table.at(h);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "vector");
        }
        // clear checks the position the same way, and a failed clear leaves the size at 2.
        EXPECT_THROW(table.clear(h), std::out_of_range);
    }
    EXPECT_EQ(table.size(), 2u);
    // The handle table reports bad positions only by throwing; nothing reaches the log book.
    EXPECT_TRUE(logged().empty());
}

TEST_F(ObjectModelTest, HandlesAreAppendedPositionsNeverReused) {
    int deaths = 0;
    auto thing = makeRef<CThing>(7, &deaths);
    auto other = makeRef<CThing>(8, &deaths);
    {
        CHandleTable<IThing> table("thing");
        EXPECT_EQ(table.append(thing), u"0");
        EXPECT_EQ(table.append(thing), u"1");  // the same object twice: two handles
        EXPECT_EQ(table.append(other), u"2");
        // 3 = the local reference plus one for each of the two table slots holding the object.
        EXPECT_EQ(thing->refCount(), 3);
        EXPECT_EQ(&table.at(0), &table.at(1));
        EXPECT_EQ(table.at(2).id(), 8);

        // Clearing releases the slot's reference but keeps the slot. Later lookups at 0 throw
        // std::invalid_argument with a text naming the table's kind and the handle.
        table.clear(0);
        EXPECT_EQ(thing->refCount(), 2);
        try {
            table.at(0);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "thing handle 0 is no longer valid");
        }
        EXPECT_THROW(table.ref(0), std::invalid_argument);
        EXPECT_EQ(table.at(1).id(), 7);  // the other handle of the same object lives on
        // The new handle is 3, not the cleared 0: slots are only ever appended, and size counts
        // the cleared slot too.
        EXPECT_EQ(table.append(thing), u"3");
        EXPECT_EQ(table.size(), 4u);
        // Back to 3: the local reference plus slots 1 and 3.
        EXPECT_EQ(thing->refCount(), 3);
        EXPECT_EQ(table.ref(1).get(), thing.get());
    }
    // The table released everything it held.
    EXPECT_EQ(thing->refCount(), 1);
    EXPECT_EQ(other->refCount(), 1);
    thing = nullptr;
    other = nullptr;
    // Once the table is gone and the locals are dropped, both objects die.
    EXPECT_EQ(deaths, 2);
}

TEST_F(ObjectModelTest, ObjectOfTheWrongKindIsReportedNotUsed) {
    int deaths = 0;
    // The kind given to the constructor opens every error text, and the second argument to as
    // names the expected interface in the message.
    CHandleTable<IThing> table("node");
    table.append(makeRef<CPlainThing>());
    table.append(makeRef<CThing>(3, &deaths));
    try {
        table.as<IDirThing>(0, "directory");
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "node handle 0 is not a directory");
    }
    // as hands back the object as IDirThing when it implements that interface.
    EXPECT_EQ(table.as<IDirThing>(1, "directory").id(), 3);
}

TEST_F(ObjectModelTest, ElementsWithAFullNameAreEmptiedWhole) {
    // How remove and move close the streams below a node: by the stored name's prefix.
    int deaths = 0;
    // Each element pairs a reference with a full name; assigning an empty element drops both
    // together.
    CHandleTable<IThing, CNamedRefElement<IThing>> streams("stream");
    EXPECT_EQ(streams.append({makeRef<CThing>(1, &deaths), u"/d/a"}), u"0");
    EXPECT_EQ(streams.append({makeRef<CThing>(2, &deaths), u"/other"}), u"1");
    EXPECT_EQ(streams.append({makeRef<CThing>(3, &deaths), u"/dx"}), u"2");
    // The prefix test is plain text, so "/d" matches "/dx" as well as "/d/a". Elements 0 and 2 are
    // emptied and two objects die, while "/other" survives.
    for (auto& e : streams)
        if (stringStartsWith(e.fullName, u"/d")) e = {};
    EXPECT_EQ(deaths, 2);
    EXPECT_THROW(streams.at(0), std::invalid_argument);
    // element reads an emptied slot without throwing, unlike at.
    EXPECT_TRUE(streams.element(2).fullName.empty());
    EXPECT_EQ(streams.element(1).fullName, u"/other");
    // clear empties the name as well as the reference, and the third object dies.
    streams.clear(1);
    EXPECT_EQ(deaths, 3);
    EXPECT_TRUE(streams.element(1).fullName.empty());
}

// ---- result texts -----------------------------------------------------------------------

TEST(ResultTexts, RecordsAndListsQuoteEveryValue) {
    // Keys are sorted, and each value is quoted and followed by a comma, the last one included.
    // The record is wrapped as "[{...}][0]", so an empty record still gives "[{}][0]".
    struct {
        CRecordEntries record;
        iastring expected;
    } records[] = {
        {{}, u"[{}][0]"},
        {{{u"version", u"0"}, {u"name", u""}, {u"extension", u""}}, u"[{extension:\"\",name:\"\",version:\"0\",}][0]"},
        // Code-unit order: upper case before lower case, and a pair's units as they stand.
        {{{u"b", u"x\"y"}, {u"a", u"back\\slash"}, {u"Z", u"line\nend"}},
         u"[{Z:\"line\\nend\",a:\"back\\\\slash\",b:\"x\\\"y\",}][0]"},
        // Surrogates travel escaped, other non-ASCII as is.
        {{{u"v", u"\U0001F600 \u00e4"}}, u"[{v:\"\\ud83d\\ude00 \u00e4\",}][0]"},
    };
    for (const auto& c : records) {
        SCOPED_TRACE(u8(c.expected));
        EXPECT_EQ(recordString(c.record), c.expected);
    }
    // Lists keep their order and quote each item with a trailing comma. Carriage return and line
    // feed are escaped, while a single quote stays as is.
    struct {
        iastringlist list;
        iastring expected;
    } lists[] = {
        {{}, u"[]"},
        {{u"3"}, u"[\"3\",]"},
        {{u"b", u"a\r\n", u"'"}, u"[\"b\",\"a\\r\\n\",\"'\",]"},
    };
    for (const auto& c : lists) {
        SCOPED_TRACE(u8(c.expected));
        EXPECT_EQ(listString(c.list), c.expected);
    }
}

// ---- enumerations -----------------------------------------------------------------------

TEST_F(ObjectModelTest, WholeValueTextOutsideTheTableLogsAndThrows) {
    // Each text misses every table name. "DIR" is only a prefix, "directory " has a trailing
    // space, and the empty text names nothing; all throw runtime_error "conversion error".
    struct {
        const CEnumTable<eNodeType>* nodes;
        const char16_t* text;
    } bad[] = {{&kNodeType, u"folder"}, {&kNodeType, u""}, {&kNodeType, u"DIR"}, {&kNodeType, u"directory "}};
    for (const auto& c : bad) {
        SCOPED_TRACE(u8(c.text));
        try {
            enumFromText(book(), *c.nodes, iastring(c.text));
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "conversion error");
        }
    }
    EXPECT_THROW(enumFromText(book(), kPublicId, u"everyone"), std::runtime_error);  // compared as written
    // A value with no entry in the table fails in the other direction and logs
    // conversionToStringFailed, with the number as decimal text.
    EXPECT_THROW(enumToText(book(), kNodeType, static_cast<eNodeType>(42)), std::runtime_error);
    auto lines = logged();
    // One message per failure, in call order, each of kind 103 with the table name and the
    // offending text as parameters.
    ASSERT_EQ(lines.size(), 6u);
    const char* expected[] = {
        R"("kind":103,"id":"modlib.conversionFromStringFailed","params":["eNodeType","folder"])",
        R"("kind":103,"id":"modlib.conversionFromStringFailed","params":["eNodeType",""])",
        R"("kind":103,"id":"modlib.conversionFromStringFailed","params":["eNodeType","DIR"])",
        R"("kind":103,"id":"modlib.conversionFromStringFailed","params":["eNodeType","directory "])",
        R"("kind":103,"id":"modlib.conversionFromStringFailed","params":["ePublicId","everyone"])",
        R"("kind":103,"id":"modlib.conversionToStringFailed","params":["eNodeType","42"])",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(has(lines[i], expected[i])) << lines[i];
}

TEST_F(ObjectModelTest, WholeValueTextsBothWays) {
    struct {
        const char16_t* text;
        eNodeType value;
    } cases[] = {{u"directory", NT_DIRECTORY}, {u"FILE", NT_FILE}, {u"lInK", NT_LINK}, {u"UNKNOWN", NT_UNKNOWN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.text));
        EXPECT_EQ(enumFromText(book(), kNodeType, c.text), c.value);
        // Reading ignores case but writing gives the table's spelling, so the upper-cased input is
        // expected back.
        EXPECT_EQ(enumToText(book(), kNodeType, c.value), stringToUpper(c.text));
    }
    EXPECT_EQ(enumFromText(book(), kPublicId, u"Administrators"), SY_PUBLIC_ADMINISTRATORS);
    // Successful conversions log nothing.
    EXPECT_TRUE(logged().empty());
}

// flagsFromText takes no log book and does not throw: text naming nothing, like "copy" or "",
// reads as 0.
TEST(EnumerationTexts, FlagsAreFoundAnywhereInTheText) {
    struct {
        const char16_t* text;
        unsigned value;
    } copy[] = {
        {u"copy", 0}, {u"", 0}, {u"MISSING|TIMESTAMP", 0x11}, {u"MISSING|EXISTING", 0x3}, {u"existing", 0x2},
        {u"version,nonrecursive;WithReboot installdll", 0x360},
    };
    // The separators in the last case (comma, semicolon, space) do not matter, because each name
    // is searched for anywhere in the text.
    for (const auto& c : copy) {
        SCOPED_TRACE(u8(c.text));
        EXPECT_EQ(unsigned(flagsFromText(kCopyMode, c.text)), c.value);
    }
    struct {
        const char16_t* text;
        unsigned value;
    } wmode[] = {{u"APPEND", 0}, {u"REPLACE", 1}, {u"REPLACE_NAME", 3}, {u"REMOVE", 5}, {u"remove_name", 7}};
    // "REMOVE" reads as 5 alone because "REMOVE_NAME" is not contained in it, while the longer
    // text contains both names.
    for (const auto& c : wmode) {
        SCOPED_TRACE(u8(c.text));
        EXPECT_EQ(flagsFromText(kWMode, c.text), c.value);
    }
}

TEST(EnumerationTexts, FlagsAsText) {
    struct {
        unsigned value;
        const char16_t* inherit;  // 0 named INHERITNONE
        const char16_t* mount;    // 0 named by nothing
    } cases[] = {
        {0, u"INHERITNONE", u""},
        {0x1, u"INHERITONLY", u"READ"},
        {0x3, u"INHERITONLY|INHERITFILES", u"READ|WRITE"},
        {0x7, u"INHERITONLY|INHERITFILES|INHERITDIRECTORIES", u"READ|WRITE|EXECUTE|FULL"},
        {0x35, u"INHERITONLY|INHERITDIRECTORIES", u"READ|EXECUTE|NOSUID|PERMANENT"},
        {0x40, u"INHERITNONE", u""},
    };
    // Every table entry whose bits are all set in the value is listed, in table order, joined by
    // "|". Bits that no entry names, like 0x40, are dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // For kInherit the third argument is the text written when no entry matches, which covers
        // both 0 and 0x40. kMountOptions is given none and yields an empty text.
        EXPECT_EQ(flagsToText(kInherit, static_cast<eACLInheritMode>(c.value), u"INHERITNONE"), c.inherit);
        EXPECT_EQ(flagsToText(kMountOptions, c.value), c.mount);
    }
    // What the text gives back reads as the same flags.
    EXPECT_EQ(flagsFromText(kInherit, flagsToText(kInherit, static_cast<eACLInheritMode>(0x6))), 0x6u);
}

// ---- named parameters -------------------------------------------------------------------

TEST_F(ObjectModelTest, BadOrMissingNumbersAreBadArguments) {
    using Reader = void (*)(CModuleLogBook&, const args_t&);
    // Each reader is wrapped to the same signature so one table of cases can drive them all, each
    // reading the parameter "n".
    const Reader number = [](CModuleLogBook& b, const args_t& a) { readLong(b, a, u"n"); };
    const Reader natural = [](CModuleLogBook& b, const args_t& a) { readUnsigned(b, a, u"n"); };
    const Reader handle = [](CModuleLogBook& b, const args_t& a) { readHandle(b, a, u"n"); };
    const Reader truth = [](CModuleLogBook& b, const args_t& a) { readBool(b, a, u"n"); };
    const Reader whole = [](CModuleLogBook& b, const args_t& a) { readEnum(b, a, u"n", kNodeType); };
    const Reader flags = [](CModuleLogBook& b, const args_t& a) { readFlags(b, a, u"n", kCopyMode); };
    struct {
        Reader read;
        args_t args;
        const char* specific;
        const char* value;
    } cases[] = {
        {number, {}, "argumentRequired", ""},
        {number, {{u"n", u"12a"}}, "numberRequired", "12a"},
        {number, {{u"n", u""}}, "numberRequired", ""},
        {number, {{u"n", u"99999999999999999999"}}, "numberRequired", "99999999999999999999"},
        {natural, {{u"n", u"-3"}}, "integerRequired", "-3"},
        {natural, {}, "argumentRequired", ""},
        {handle, {{u"N", u"1"}}, "argumentRequired", ""},  // names are matched exactly
        {truth, {{u"n", u"maybe"}}, "boolRequired", "maybe"},
        {whole, {}, "argumentRequired", ""},
        {flags, {}, "argumentRequired", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.specific) + " '" + c.value + "'");
        // Every failure, whether missing, malformed or out of range, throws
        // EBadModuleArgumentType.
        EXPECT_THROW(c.read(book(), c.args), EBadModuleArgumentType);
    }
    auto lines = logged();
    // Each failure logs two messages: the generic badArgumentType, then the specific one. Both
    // carry the name, the given text (empty when missing) and the function name set in SetUp.
    ASSERT_EQ(lines.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string params = std::string(R"("params":["n",")") + cases[i].value + R"x(","CTestModel::method()"])x";
        EXPECT_TRUE(has(lines[2 * i], std::string(R"("kind":103,"id":"utlmod.badArgumentType",)") + params)) << lines[2 * i];
        EXPECT_TRUE(has(lines[2 * i + 1], std::string(R"("kind":103,"id":"utlmod.)") + cases[i].specific + "\"," + params))
            << lines[2 * i + 1];
    }
}

TEST_F(ObjectModelTest, ParametersReadByName) {
    const args_t args{{u"index", u" 12 "}, {u"neg", u"-1"}, {u"plus", u"+5"},   {u"copyACL", u"failed"},
                      {u"yes", u"Ok"},     {u"empty", u""},  {u"type", u"file"}, {u"mode", u"missing|timestamp"},
                      {u"text", u"as is "}};
    // Surrounding spaces are skipped, so " 12 " reads as 12.
    EXPECT_EQ(readLong(book(), args, u"index"), 12);
    EXPECT_EQ(readLong(book(), args, u"neg"), -1);
    // A leading plus sign is accepted for unsigned values.
    EXPECT_EQ(readUnsigned(book(), args, u"plus"), 5u);
    // readHandle accepts "-1" and wraps it to the largest size_t. That value then fails at lookup,
    // as LookupBeyondTheEndThrowsVectorAndLogsNothing shows.
    EXPECT_EQ(readHandle(book(), args, u"neg"), static_cast<std::size_t>(-1));
    // readBool gives false for "failed" and true for "Ok", for an empty text and for a missing
    // name; none of these calls throws or logs.
    EXPECT_FALSE(readBool(book(), args, u"copyACL"));
    EXPECT_TRUE(readBool(book(), args, u"yes"));
    EXPECT_TRUE(readBool(book(), args, u"empty"));
    EXPECT_TRUE(readBool(book(), args, u"absent"));
    EXPECT_EQ(readString(book(), args, u"text"), u"as is ");
    EXPECT_EQ(readString(book(), args, u"absent"), u"");
    // The default applies only when the name is absent.
    EXPECT_EQ(readString(book(), args, u"globPattern", u"*"), u"*");
    EXPECT_EQ(readString(book(), args, u"empty", u"*"), u"");  // given empty is not missing
    EXPECT_EQ(readEnum(book(), args, u"type", kNodeType), NT_FILE);
    // Defaults for enumerations and flags are given as texts and converted through the same table.
    EXPECT_EQ(readEnum(book(), args, u"absent", kNodeType, u"DIRECTORY"), NT_DIRECTORY);
    EXPECT_EQ(unsigned(readFlags(book(), args, u"mode", kCopyMode)), 0x11u);
    EXPECT_EQ(readFlags(book(), args, u"absent", kInherit, u"INHERITNONE"), INHERITNONE);
    EXPECT_TRUE(logged().empty());
}

// ---- iterators --------------------------------------------------------------------------

TEST_F(ObjectModelTest, IteratorProtocolAppendsTheCurrentObjectAnew) {
    int deaths = 0;
    // Iterators over object references live in one table and the objects they yield in another;
    // iterAppendCurrent copies the current object from the first into the second.
    CHandleTable<ISyIterator<CIaRef<IThing>>> iterators("iterator");
    CHandleTable<IThing> things("thing");
    ASSERT_EQ(iterators.append(makeRef<CListIterator<CIaRef<IThing>>>(std::vector<CIaRef<IThing>>{})), u"0");
    ASSERT_EQ(iterators.append(makeRef<CListIterator<CIaRef<IThing>>>(
                  std::vector<CIaRef<IThing>>{makeRef<CThing>(1, &deaths), makeRef<CThing>(2, &deaths)})),
              u"1");
    // The protocol answers in texts: "true" or "false" from iterIsDone, "ok" from iterNext, and
    // the new handle from iterAppendCurrent.
    EXPECT_EQ(iterIsDone(iterators, 0), u"true");

    EXPECT_EQ(iterIsDone(iterators, 1), u"false");
    EXPECT_EQ(iterAppendCurrent(iterators, 1, things), u"0");
    EXPECT_EQ(iterAppendCurrent(iterators, 1, things), u"1");  // same position, same object, new handle
    // Both handles resolve to the same object.
    EXPECT_EQ(&things.at(0), &things.at(1));
    EXPECT_EQ(iterNext(iterators, 1), u"ok");
    EXPECT_EQ(iterIsDone(iterators, 1), u"false");
    EXPECT_EQ(iterAppendCurrent(iterators, 1, things), u"2");
    EXPECT_EQ(things.at(2).id(), 2);
    EXPECT_EQ(iterNext(iterators, 1), u"ok");
    EXPECT_EQ(iterIsDone(iterators, 1), u"true");
    // Handle 2 lies past the end of the iterators table.
    EXPECT_THROW(iterIsDone(iterators, 2), std::out_of_range);

    // Clearing the iterator drops its vector of references; objects 1 and 2 live on through the
    // three handles in things.
    iterators.clear(1);
    EXPECT_EQ(deaths, 0);  // the appended objects outlive their iterator
    // A cleared iterator handle is invalid_argument, like any cleared slot.
    EXPECT_THROW(iterNext(iterators, 1), std::invalid_argument);

    // Text iterators answer the current text; their elements may carry a name too.
    CHandleTable<ISyIterator<iastring>, CNamedRefElement<ISyIterator<iastring>>> lines("stream iterator");
    // The name stored beside the iterator plays no part in the protocol calls below.
    lines.append({makeRef<CListIterator<iastring>>(iastringlist{u"first", u""}), u"/f"});
    iastringlist seen;
    // iterGet returns the current text, and an empty text is yielded like any other.
    for (; iterIsDone(lines, 0) == u"false"; iterNext(lines, 0)) seen.push_back(iterGet(lines, 0));
    EXPECT_EQ(seen, (iastringlist{u"first", u""}));
}

// ---- the iterator adapter ---------------------------------------------------------------

class CCountedAdapter : public CQuillonIteratorAdapter<const iastring*, iastring> {
public:
    // Passes the range to the adapter; the destructor counts deletions, so the test can see when
    // the last release frees it.
    CCountedAdapter(const iastring* b, const iastring* e, int* deaths)
        : CQuillonIteratorAdapter(b, e), m_deaths(deaths) {}
    ~CCountedAdapter() override { ++*m_deaths; }

private:
    int* m_deaths;
};

TEST(IteratorAdapter, CountsFromZeroAndDeletesAtTheLastRelease) {
    const iastring args[] = {u"-v", u"two words"};
    int deaths = 0;
    auto* raw = new CCountedAdapter(std::begin(args), std::end(args), &deaths);
    // A freshly allocated adapter starts at a count of 0. The first CIaRef takes it to 1, and
    // releasing the last reference deletes it.
    EXPECT_EQ(raw->refCount(), 0);
    {
        CIaRef<IIaPIterGeneric<iastring>> first(raw);
        EXPECT_EQ(raw->refCount(), 1);
        {
            // Copying a CIaRef adds a reference, and leaving the scope releases it again.
            CIaRef<IIaPIterGeneric<iastring>> second = first;
            EXPECT_EQ(raw->refCount(), 2);
        }
        EXPECT_EQ(raw->refCount(), 1);
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(IteratorAdapter, WalksTheRangeAndStartsAgainAtFirst) {
    const iastring args[] = {u"-v", u"two words", u""};
    auto it = makeRef<CQuillonIteratorAdapter<const iastring*, iastring>>(std::begin(args), std::end(args));
    IIaPIterGeneric<iastring>& generic = *it;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // first() restarts from the beginning, so both rounds yield the same three items, the
        // empty one included.
        generic.first();
        iastringlist seen;
        for (; !generic.isDone(); generic.next()) seen.push_back(generic.get());
        EXPECT_EQ(seen, (iastringlist{u"-v", u"two words", u""}));
        // At the end, get throws std::out_of_range.
        EXPECT_THROW(generic.get(), std::out_of_range);
        generic.next();  // stays at the end
        EXPECT_TRUE(generic.isDone());
    }
    // With begin equal to end the adapter is done at once, without first() being called.
    auto none = makeRef<CQuillonIteratorAdapter<const iastring*, iastring>>(std::begin(args), std::begin(args));
    EXPECT_TRUE(none->isDone());
}

}  // namespace
