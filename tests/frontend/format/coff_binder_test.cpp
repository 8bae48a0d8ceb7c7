#include "format/coff_binder.h"

#include <gtest/gtest.h>

#include "coff_builder.h"

using namespace qor::frontend;
using coff_test::Object;
using coff_test::Symbol;

namespace {

std::vector<std::string> names_with(size_t at, const std::string& name, size_t count) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i)
        names.push_back(i == at ? name : "Other" + std::to_string(i));
    return names;
}

struct Bound {
    BindStatus status;
    std::string object;
    int32_t renamed = -7;
};

Bound bind_object(const std::string& input, const SymbolRenameMap& map) {
    Bound b{BindStatus::ok, input};
    std::string appended;
    b.status = bind_coff_buffer(b.object, map, appended, b.renamed);
    b.object += appended;
    return b;
}

}  // namespace

TEST(MissingNames, OneNamePerQuotedLine) {
    EXPECT_EQ(parse_missing_names(
                  "\"A\"\n// no quotes\n\"B\", \"ignored\"\none \" only\n\"\"\r\n  \"C\"x\n"),
              (std::vector<std::string>{"A", "B", "", "C"}));
    EXPECT_TRUE(parse_missing_names("").empty());
}

TEST(MissingNames, RenameMapFollowsTheListOrder) {
    const SymbolRenameMap map = build_symbol_rename_map(names_with(5, "GetCursorPos", 31));
    EXPECT_EQ(map.at("GetCursorPos"), "qor_srw_win_GetCursorPos");
    EXPECT_EQ(map.at("qor_srw_missing_0005"), "qor_srw_win_GetCursorPos");
    EXPECT_EQ(map.at("Other30"), "qor_srw_missing_0030");
    EXPECT_EQ(map.at("Other0"), "qor_srw_missing_0000");
    EXPECT_EQ(map.count("PeekMessageA"), 0u);  // one of the eight, but not listed
    EXPECT_EQ(missing_symbol_tag(12345), "qor_srw_missing_12345");

    // A name listed twice takes its later number.
    const SymbolRenameMap twice = build_symbol_rename_map({"Dup", "X", "Dup"});
    EXPECT_EQ(twice.at("Dup"), "qor_srw_missing_0002");
}

TEST(CoffBinder, RenamesOnlyPlainUndefinedExternals) {
    Object o;
    o.sections = {".text", ".tls", ".tlsdata", ".data"};
    o.symbols = {
        {"GetCursorPos"},                       // 0: renamed (short -> long name)
        {"Other30_with_a_long_name"},           // 1: not listed, stays
        {"Other3"},                             // 2: renamed
        {"Other4", 0, 1},                       // 3: defined
        {"Other6", 0, 0, 105},                  // 4: weak external
        {"Other7", 0, 0, 2, 1},                 // 5: has an auxiliary record (6 is aux)
        {"Other8", 16},                         // 7: common symbol
        {"qor_srw_missing_0005"},               // 8: same export as GetCursorPos
        {"Other9_long_long_name", 0, 0, 2, 0},  // 9: long name, listed below
    };
    std::vector<std::string> names = names_with(5, "GetCursorPos", 10);
    names[9] = "Other9_long_long_name";
    const std::string input = coff_test::build(o);
    const Bound b = bind_object(input, build_symbol_rename_map(names));
    ASSERT_EQ(b.status, BindStatus::ok);
    EXPECT_EQ(b.renamed, 4);
    EXPECT_EQ(coff_test::symbol_name(b.object, 0), "qor_srw_win_GetCursorPos");
    EXPECT_EQ(coff_test::symbol_name(b.object, 1), "Other30_with_a_long_name");
    EXPECT_EQ(coff_test::symbol_name(b.object, 2), "qor_srw_missing_0003");
    EXPECT_EQ(coff_test::symbol_name(b.object, 3), "Other4");
    EXPECT_EQ(coff_test::symbol_name(b.object, 4), "Other6");
    EXPECT_EQ(coff_test::symbol_name(b.object, 5), "Other7");
    EXPECT_EQ(coff_test::symbol_name(b.object, 7), "Other8");
    EXPECT_EQ(coff_test::symbol_name(b.object, 8), "qor_srw_win_GetCursorPos");
    EXPECT_EQ(coff_test::symbol_name(b.object, 9), "qor_srw_missing_0009");
    EXPECT_EQ(coff_test::section_name(b.object, 0), ".text");
    EXPECT_EQ(coff_test::section_name(b.object, 1), ".qortls");
    EXPECT_EQ(coff_test::section_name(b.object, 2), ".tlsdata");

    // Nothing before the string table moved except the renamed name fields and the table size;
    // the old long names are still in place, now unreferenced.
    ASSERT_GT(b.object.size(), input.size());
    const size_t strings_at = coff_test::get32(input, 8) + 18 * coff_test::get32(input, 12);
    EXPECT_EQ(coff_test::get32(b.object, strings_at), b.object.size() - strings_at);
    EXPECT_EQ(b.object.compare(strings_at + 4, input.size() - strings_at - 4, input, strings_at + 4,
                               input.size() - strings_at - 4),
              0);
    for (size_t k : {1, 3, 4, 5, 6, 7}) {
        const size_t r = coff_test::get32(input, 8) + 18 * k;
        EXPECT_EQ(b.object.substr(r, 18), input.substr(r, 18)) << "record " << k;
    }
}

TEST(CoffBinder, EmptyMapOnlyRenamesTheTlsSection) {
    Object o;
    o.sections = {".tls"};
    o.symbols = {{"GetCursorPos"}};
    const Bound b = bind_object(coff_test::build(o), {});
    ASSERT_EQ(b.status, BindStatus::ok);
    EXPECT_EQ(b.renamed, 0);
    EXPECT_EQ(coff_test::section_name(b.object, 0), ".qortls");
    EXPECT_EQ(coff_test::symbol_name(b.object, 0), "GetCursorPos");
}

TEST(CoffBinder, RejectsMalformedObjectsUntouched) {
    const SymbolRenameMap map = build_symbol_rename_map({"A"});
    Object good;
    good.sections = {".tls"};
    good.symbols = {{"A"}};
    const std::string base = coff_test::build(good);

    struct Case {
        const char* name;
        std::string bytes;
        BindStatus status;
    };
    std::vector<Case> cases;
    cases.push_back({"shorter than a header", base.substr(0, 19), BindStatus::too_short});
    cases.push_back({"empty", "", BindStatus::too_short});
    {
        Object o = good;
        o.machine = 0x14c;
        cases.push_back({"x86 object", coff_test::build(o), BindStatus::not_x64});
    }
    {
        Object o = good;
        o.optional_header = 240;
        cases.push_back({"optional header", coff_test::build(o), BindStatus::optional_header});
    }
    {
        std::string b = base;
        coff_test::put16(b, 2, 0xFFFF);
        cases.push_back({"section headers past the end", b, BindStatus::section_table_outside});
    }
    cases.push_back({"truncated string table", base.substr(0, base.size() - 1),
                     BindStatus::string_table_mismatch});
    cases.push_back({"trailing garbage", base + "x", BindStatus::string_table_mismatch});
    {
        // 32-bit sums that wrap would land inside the buffer; 64-bit ones do not.
        std::string b = base;
        coff_test::put32(b, 8, 0xFFFFFFF0);
        cases.push_back({"symbol table offset wraps", b, BindStatus::string_table_mismatch});
        // 18 * 0xE38E38E4 is 8 in 32 bits: a "string table" at 28 that ends the file would pass a
        // 32-bit check, and the walk would then run over billions of records past the buffer.
        b.assign(40, '\0');
        coff_test::put16(b, 0, 0x8664);
        coff_test::put32(b, 8, 20);
        coff_test::put32(b, 12, 0xE38E38E4);
        coff_test::put32(b, 28, 12);
        cases.push_back({"symbol count wraps", b, BindStatus::string_table_mismatch});
        b = base;
        coff_test::put32(b, coff_test::get32(b, 8) + 18, 0xFFFFFFFF);
        cases.push_back({"string table size wraps", b, BindStatus::string_table_mismatch});
    }
    for (const Case& c : cases) {
        std::string object = c.bytes;
        std::string appended = "untouched";
        int32_t renamed = -7;
        EXPECT_EQ(bind_coff_buffer(object, map, appended, renamed), c.status) << c.name;
        EXPECT_EQ(object, c.bytes) << c.name;
        EXPECT_EQ(renamed, -7) << c.name;
    }
}

TEST(CoffBinder, HostileNameOffsetsStayInsideTheBuffer) {
    Object o;
    o.symbols = {{"A_long_name_here"}, {"B_long_name_here"}};
    std::string input = coff_test::build(o);
    const size_t symbols_at = coff_test::get32(input, 8);
    coff_test::put32(input, symbols_at + 4, 0xFFFFFFFF);  // far outside: unnamed, unrenamed
    // The second name loses its NUL: read up to the end of the file only.
    input.back() = 'x';
    SymbolRenameMap map = build_symbol_rename_map({"", "B_long_name_herex"});
    const Bound b = bind_object(input, map);
    ASSERT_EQ(b.status, BindStatus::ok);
    EXPECT_EQ(b.renamed, 1);
    EXPECT_EQ(coff_test::get32(b.object, symbols_at + 4), 0xFFFFFFFFu);
    EXPECT_EQ(coff_test::symbol_name(b.object, 1), "qor_srw_missing_0001");
}

TEST(CoffBinder, WalksPastAuxiliaryRecordsWithoutReadingThemAsSymbols) {
    // An auxiliary record whose bytes look like an undefined "A" must not be renamed, and a
    // count of auxiliary records running past the table ends the walk.
    Object o;
    o.symbols = {{".file", 0, -2, 103, 1}, {"A"}};
    std::string input = coff_test::build(o);
    const size_t aux = coff_test::get32(input, 8) + 18;
    input[aux] = 'A';
    input[aux + 16] = 2;
    input[coff_test::get32(input, 8) + 36 + 17] = static_cast<char>(200);  // "A" claims 200 aux
    const Bound b = bind_object(input, build_symbol_rename_map({"A"}));
    ASSERT_EQ(b.status, BindStatus::ok);
    EXPECT_EQ(b.renamed, 0);
    EXPECT_EQ(b.object, input.substr(0, input.size()));
}
