/*
 * Validates documents with TmvlSchemaValidator against a copied fixture folder holding Lote.xsd
 * and the tipos_lote.xsd it includes. A validator is set up with SetSchemaFolder, then AddSchema
 * for a namespace, then LoadXML. Validate then tells whether the document conforms and fills
 * Errors with a line and reason for each problem. The tests cover reporting every error, refusing
 * a missing folder or schema, and seeing a rewritten included schema at once.
 */
#include "engine/xml/mvlSchemaValidator.h"

#include "engine/base/mvlExceptions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view kNamespace = "http://www.exemplo.gov.br/lote";

} // namespace

TEST(TmvlSchemaValidator, ReportsEveryErrorOfAnInvalidDocument)
{
    const std::string folder = tests::CopyFixture("engine/Esquemas");
    TmvlSchemaValidator validator;
    validator.SetSchemaFolder(folder);
    validator.AddSchema(kNamespace, "Lote.xsd"); // includes tipos_lote.xsd beside it
    validator.LoadXML(R"(<Lote xmlns="http://www.exemplo.gov.br/lote">
<Numero>abc</Numero>
<Cnpj>123</Cnpj>
<Valor>1,50</Valor>
</Lote>)");
    EXPECT_FALSE(validator.Validate());
    ASSERT_EQ(validator.Errors().size(), 3u) << validator.ErrorsAsText();
    EXPECT_EQ(validator.Errors()[0].Line, 2);
    EXPECT_NE(validator.Errors()[0].Reason.find("Numero"), std::string::npos);
    EXPECT_NE(validator.Errors()[1].Reason.find("Cnpj"), std::string::npos);
    EXPECT_NE(validator.Errors()[2].Reason.find("Valor"), std::string::npos);
    EXPECT_EQ(validator.ErrorsAsList().size(), 3u);

    // A valid document loaded into the same validator must leave Errors empty after validation.
    validator.LoadXML(R"(<Lote xmlns="http://www.exemplo.gov.br/lote"><Numero>15</Numero>)"
                      R"(<Cnpj>12345678000199</Cnpj><Valor>1.50</Valor></Lote>)");
    EXPECT_TRUE(validator.Validate()) << validator.ErrorsAsText();
    EXPECT_TRUE(validator.Errors().empty());
}

TEST(TmvlSchemaValidator, RefusesAMissingFolderOrSchema)
{
    TmvlSchemaValidator validator;
    try {
        // A missing folder is refused as soon as SetSchemaFolder is called.
        validator.SetSchemaFolder(tests::TempDir() + "naoexiste");
        FAIL() << "no error";
    } catch (const EmvlSchemaValidationException& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Invalid Schema Folder " + tests::TempDir() + "naoexiste. Directory doesn´t exist.");
    }
    validator.SetSchemaFolder(tests::TempDir());
    // AddSchema accepts a file that does not exist; the failure comes only from Validate.
    validator.AddSchema(kNamespace, "Ausente.xsd");
    validator.LoadXML("<Lote/>");
    EXPECT_THROW((void)validator.Validate(), EmvlSchemaValidationException);
}

// Compiled schemas are kept between validations: an included schema rewritten in place, the
// same size and within the same clock tick, must still be the one a document meets.
TEST(TmvlSchemaValidator, AnIncludedSchemaChangedInPlaceIsSeenAtOnce)
{
    const std::string folder = tests::CopyFixture("engine/Esquemas") + "/";
    const std::string valid = R"(<Lote xmlns="http://www.exemplo.gov.br/lote"><Numero>15</Numero>)"
                              R"(<Cnpj>12345678000199</Cnpj><Valor>1.50</Valor></Lote>)";
    // Each call builds a new validator, so anything carried between calls can come only from the
    // compiled schemas that are kept.
    const auto validate = [&] {
        TmvlSchemaValidator validator;
        validator.SetSchemaFolder(folder);
        validator.AddSchema(kNamespace, "Lote.xsd");
        validator.LoadXML(valid);
        return validator.Validate();
    };
    EXPECT_TRUE(validate());
    const std::string types = tests::ReadFile(folder + "tipos_lote.xsd");
    std::string stricter = types;
    // The nine-character pattern is replaced by one of the same length so the file keeps its size,
    // and the valid 14-digit CNPJ no longer matches.
    stricter.replace(stricter.find("[0-9]{14}"), 9, "[A-Z]{14}");
    ASSERT_EQ(stricter.size(), types.size());
    tests::WriteFile(folder + "tipos_lote.xsd", stricter);
    EXPECT_FALSE(validate());
    // Restoring the original text must bring acceptance back.
    tests::WriteFile(folder + "tipos_lote.xsd", types);
    EXPECT_TRUE(validate());
}
