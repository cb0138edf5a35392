/*
 * Tests the IBS/CBS declaration form against NFSE_RPS rows that the library fixture inserts, with
 * the ReformaTributaria engine data copied into the fixture's folder. Each test builds a
 * TfrmDeclaracaoIbsCbs for one row and reads its lists and text fields through the field indexes
 * below. The tests then check the suggested codes, the preselected values, what Gravar stores and
 * logs, and whether editing is allowed. Shown message texts are collected through
 * framework::MessageBox and drained in SetUp, so each test counts only its own messages.
 */
#include "app/frmDeclaracaoIbsCbs.h"

#include "framework/forms/MessageBox.h"
#include "tests/app/LibraryFixture.h"
#include "tests/support/TestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace Qt::StringLiterals;

namespace {

// Field indexes, as the import file's keys come.
constexpr size_t kCIndOp = 2, kCst = 6, kCClassTrib = 7, kNbs = 9;

class DeclaracaoIbsCbs : public LibraryFixture
{
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // The parent folders must exist before the recursive copy, which creates only the target
        // folder itself.
        std::filesystem::create_directories(Folder + "NFSe/Engine");
        std::filesystem::copy(tests::SourceDir() + "data/NFSe/Engine/ReformaTributaria",
                              Folder + "NFSe/Engine/ReformaTributaria", std::filesystem::copy_options::recursive);
        // Discards texts shown before this point, so a later TakeShownTexts returns only what the
        // test itself caused.
        framework::MessageBox::TakeShownTexts();
    }

    // Selects by item data, the bare code, because an item's text can carry a suggestion mark. An
    // ASSERT failure here only leaves Pick, and the calling test goes on.
    static void Pick(QComboBox* list, const char* code)
    {
        const int index = list->findData(QString::fromUtf8(code));
        ASSERT_GE(index, 0) << code;
        list->setCurrentIndex(index);
    }

    // Joins the four stored columns with '|' so one comparison checks them all. For example, an
    // empty NBS reads as "100301|000|000001|".
    std::string Stored(int id)
    {
        return Db->Value("select RPS_CINDOP || '|' || RPS_CSTIBSCBS || '|' || RPS_CCLASSTRIB || '|' || RPS_CODIGONBS "
                         "from NFSE_RPS where ID = ?",
                         {framework::SqlValue::Integer(id)});
    }
};

} // namespace

// The published correlation puts the codes it pairs with the row's service item first, marked
// as suggestions; every allowed code stays on the list.
TEST_F(DeclaracaoIbsCbs, TheServiceItemsCorrelatedCodesComeFirst)
{
    // Service item 11.02 is what the correlation pairs with the suggested codes checked below.
    const int id = InsertRps({{"RPS_DATAEMISSAO", "2026-12-10"}, {"RPS_CODIGOITEMLISTASERVICO", "11.02"}});
    TfrmDeclaracaoIbsCbs form(*Module, id, true);
    const QComboBox* indOp = form.Lista(kCIndOp);
    // More than four items: the three suggested codes at indexes 1 to 3, plus the rest of the
    // allowed codes.
    ASSERT_GT(indOp->count(), 4);
    EXPECT_THAT(indOp->itemText(1).toStdString(), ::testing::HasSubstr("(sugerido para o item 11.02)"));
    EXPECT_EQ(u"030101"_s, indOp->itemData(1));
    EXPECT_EQ(u"030102"_s, indOp->itemData(2));
    EXPECT_EQ(u"100301"_s, indOp->itemData(3));
    EXPECT_THAT(form.Lista(kCClassTrib)->itemText(1).toStdString(), ::testing::HasSubstr("000001"));
    EXPECT_THAT(form.Lista(kCst)->itemText(1).toStdString(), ::testing::Not(::testing::HasSubstr("sugerido")));

    // A second row with an empty service item gets no suggestion mark on its list.
    const int plain =
        InsertRps({{"RPS_DATAEMISSAO", "2026-12-10"}, {"RPS_NUMERORPS", "9001"}, {"RPS_CODIGOITEMLISTASERVICO", ""}});
    TfrmDeclaracaoIbsCbs other(*Module, plain, true);
    EXPECT_THAT(other.Lista(kCIndOp)->itemText(1).toStdString(), ::testing::Not(::testing::HasSubstr("sugerido")));
}

TEST_F(DeclaracaoIbsCbs, TheRowsDeclarationIsPickedCheckedAndStored)
{
    const int id = InsertRps({{"RPS_DATAEMISSAO", "2026-12-10"},
                              {"RPS_CINDOP", "100301"},
                              {"RPS_CSTIBSCBS", "000"},
                              {"RPS_CCLASSTRIB", "000001"},
                              {"RPS_CODIGONBS", ""}});
    TfrmDeclaracaoIbsCbs form(*Module, id, true);
    EXPECT_EQ(form.Lista(kCIndOp)->currentData(), u"100301"_s);
    EXPECT_EQ(form.Lista(kCClassTrib)->currentData(), u"000001"_s);
    EXPECT_GT(form.Lista(kCClassTrib)->count(), 50); // the codes allowed for the NFS-e

    // Without the NBS the service would refuse it: nothing is stored.
    EXPECT_FALSE(form.Gravar());
    // Exactly one message is shown, and it names the missing CodigoNBS.
    const QStringList shown = framework::MessageBox::TakeShownTexts();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_THAT(shown[0].toStdString(), ::testing::HasSubstr("CodigoNBS"));
    EXPECT_EQ("100301|000|000001|", Stored(id));

    // With a CST, a class and an NBS filled in, Gravar succeeds silently, stores all four values
    // and leaves a USUARIO_LOG entry.
    Pick(form.Lista(kCst), "200");
    Pick(form.Lista(kCClassTrib), "200052");
    form.Texto(kNbs)->setText(u"118029000"_s);
    EXPECT_TRUE(form.Gravar());
    EXPECT_EQ(framework::MessageBox::TakeShownTexts(), QStringList {});
    EXPECT_EQ("100301|200|200052|118029000", Stored(id));
    // Ordering by ID descending with "rows 1" reads only the newest log entry for this row.
    EXPECT_THAT(Db->Value("select LOG from USUARIO_LOG where TABLEID = ? order by ID desc rows 1",
                          {framework::SqlValue::Integer(id)}),
                ::testing::HasSubstr("CClassTrib=200052"));
}

TEST_F(DeclaracaoIbsCbs, ASentRpsOnlyShowsIt)
{
    // The row carries an asynchronous protocol, and the form is built with false as its third
    // argument. It then disables its inputs and the Gravar button but still shows the stored code.
    const int id = InsertRps({{"RPS_CINDOP", "100301"}, {"RET_PROTOCOLO_ASSINCRONO", "P1"}});
    TfrmDeclaracaoIbsCbs form(*Module, id, false);
    EXPECT_FALSE(form.Lista(kCIndOp)->isEnabled());
    EXPECT_FALSE(form.Texto(kNbs)->isEnabled());
    EXPECT_FALSE(form.bbtGravar()->isEnabled());
    EXPECT_EQ(form.Lista(kCIndOp)->currentData(), u"100301"_s);
}
