/*
 * Tests TmvlParams as an ordered name/value list. Add trims names and values, and SetValue, Value
 * and Exists match names regardless of case. Misuse throws one of two types: registering twice or
 * setting an unknown name raises EmvlNFSeCollectionException, while reading an empty name, an
 * unknown name or a required empty value raises EmvlNFSeCheckParams.
 */
#include "engine/mvlParams.h"

#include "engine/base/mvlExceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

TEST(TmvlParams, RegisteredNamesTheirValuesAndTheirFailures)
{
    TmvlParams params;
    // Both parts are trimmed: " XML " with " " becomes "XML=". Line(i) returns "name=value" in the
    // order the names were added.
    params.Add(" XML ", " ");
    params.Add("Extras", " Delimitador=## ");
    params.Add("NumeroLote", "1");
    EXPECT_EQ(params.Line(0), "XML=");
    EXPECT_EQ(params.Line(1), "Extras=Delimitador=##");

    params.SetValue("xml", "<a b=\"1\"/>");
    EXPECT_EQ(params.Value("XML"), "<a b=\"1\"/>");
    // A value holding "=" keeps it: the name ends at the first one.
    params.SetValue("Extras", "a=1;b=2");
    EXPECT_EQ(params.Value("extras"), "a=1;b=2");
    // Emptied, the name stays registered; required, the default stands in for it.
    params.SetValue("NumeroLote", "");
    EXPECT_TRUE(params.Exists("NumeroLote"));
    EXPECT_EQ(params.Value("NumeroLote"), "");
    // When required is set, an empty value returns the default given; with no default it throws,
    // as the last row shows.
    EXPECT_EQ(params.Value("NumeroLote", true, "42"), "42");
    EXPECT_EQ(params.Count(), 3);
    // Lines are joined with "|" in insertion order, and an empty value still leaves "NumeroLote=".
    EXPECT_EQ(params.DelimitedText(), "XML=<a b=\"1\"/>|Extras=a=1;b=2|NumeroLote=");

    struct Row
    {
        const char* Name;
        std::function<void()> Call;
        const char* Message;
        bool Collection; // EmvlNFSeCollectionException, else EmvlNFSeCheckParams
    };
    const Row rows[] = {
        {"add_twice_other_case", [&] { params.Add("numerolote"); }, "Parâmetro \"numerolote\" já foi registrado.",
         true},
        {"set_unknown", [&] { params.SetValue("Protocolo", "1"); },
         "Não foi encontrado nenhum parâmetro com o nome \"Protocolo\"", true},
        {"value_empty_name", [&] { (void)params.Value(" "); }, "Nome do parâmetro está vazio", false},
        {"value_unknown", [&] { (void)params.Value("Protocolo"); },
         "Parâmetro \"Protocolo\" não foi encontrado ou não possui valor", false},
        {"required_without_default", [&] { (void)params.Value("NumeroLote", true); },
         "Parâmetro \"NumeroLote\" não possui valor", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.Collection) {
            EXPECT_THAT(row.Call, testing::ThrowsMessage<EmvlNFSeCollectionException>(testing::StrEq(row.Message)));
        } else {
            EXPECT_THAT(row.Call, testing::ThrowsMessage<EmvlNFSeCheckParams>(testing::StrEq(row.Message)));
        }
    }
    // None of the failing calls changed the list, not even the duplicate Add.
    EXPECT_EQ(params.Count(), 3);
}
