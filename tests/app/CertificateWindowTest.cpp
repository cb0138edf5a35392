/*
 * Tests the certificate window in three parts: how a validity date maps to an expiry state and
 * colour, how the store listing fills the tree and how an install reports its outcome, and how the
 * start-up announcement is limited through a key store. The store is reached only through
 * CertificateStoreAccess callbacks and the clock is pinned, so every expected date and colour is
 * fixed.
 */
#include "app/CertificateWindow.h"

#include "framework/forms/MessageBox.h"
#include "platform/Clock.h"
#include "tests/support/TestSupport.h"

#include <QLabel>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(CertificateWindow, ExpiryColoursWarnWithinThirtyDaysAndFlagExpired)
{
    const platform::DateTime now {2026, 12, 13, 10, 0, 0};
    // With now at 2026-12-13 10:00, thirty days later is 2027-01-12 10:00. That instant is still
    // Valid and one second before it is Expiring; now itself is Expiring, and one second before
    // now is Expired.
    const struct
    {
        platform::DateTime ValidTo;
        app::CertificateExpiry Expected;
    } cases[] = {
        {{2027, 6, 1, 0, 0, 0}, app::CertificateExpiry::Valid},
        {{2027, 1, 12, 10, 0, 0}, app::CertificateExpiry::Valid},
        {{2027, 1, 12, 9, 59, 59}, app::CertificateExpiry::Expiring},
        {{2026, 12, 13, 10, 0, 0}, app::CertificateExpiry::Expiring},
        {{2026, 12, 13, 9, 59, 59}, app::CertificateExpiry::Expired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ValidTo.Day);
        EXPECT_EQ(app::ExpiryOf(c.ValidTo, now), c.Expected);
    }
    // Valid has no colour (an invalid QColor), while the other two states have distinct colours.
    EXPECT_FALSE(app::ExpiryColour(app::CertificateExpiry::Valid).isValid());
    EXPECT_NE(app::ExpiryColour(app::CertificateExpiry::Expiring), app::ExpiryColour(app::CertificateExpiry::Expired));
}

TEST(CertificateWindow, ListsTheStoreAndTellsTheOutcomeOfAnInstall)
{
    platform::Clock::Pin({2026, 12, 13, 10, 0, 0});
    // Each line holds a name, a CNPJ and a validity, separated by tabs. The malformed last line is
    // dropped, and a line with an empty CNPJ is still listed, which gives three rows.
    std::string stored = "PADARIA\t12345678000195\t2027-06-01 00:00:00\n"
                         "ANTIGO\t98765432000110\t2026-12-20 00:00:00\n"
                         "VENCIDO\t\t2026-01-01 00:00:00\n"
                         "linha estranha\n";
    app::CertificateStoreAccess access;
    access.List = [&] { return stored; };
    access.Install = [&](const std::string& file, const std::string& password, std::string& message) {
        if (password != "certa") {
            message = "Senha do certificado incorreta: \"" + file + "\".";
            return false;
        }
        stored += "NOVO\t11111111000191\t2028-01-01 00:00:00\n";
        message = "Certificado instalado: NOVO.";
        return true;
    };
    access.ExpiryWarning = [] { return std::pair<int, std::string>(7, "O certificado digital vence em 20/12/2026."); };
    TfrmCertificados form(access);
    form.Reload();
    EXPECT_FALSE(form.lblAviso()->isHidden());
    EXPECT_EQ(form.lblAviso()->text(), u"O certificado digital vence em 20/12/2026."_s);
    QTreeWidget* list = form.lvCertificados();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(1), u"12345678000195"_s);
    // Dates are shown as day/month/year.
    EXPECT_EQ(list->topLevelItem(0)->text(2), u"01/06/2027"_s);
    // ANTIGO expires in seven days and VENCIDO has already expired, so their rows take the
    // Expiring and Expired colours.
    EXPECT_EQ(list->topLevelItem(1)->foreground(0).color(), app::ExpiryColour(app::CertificateExpiry::Expiring));
    EXPECT_EQ(list->topLevelItem(2)->foreground(0).color(), app::ExpiryColour(app::CertificateExpiry::Expired));

    // Drains texts left by earlier steps, so the next check sees only this install's message.
    framework::MessageBox::TakeShownTexts();
    // A wrong password returns false and shows the message the store wrote; the right one appends
    // a line, and the reload lists four rows.
    EXPECT_FALSE(form.Install(u"a.pfx"_s, u"errada"_s));
    EXPECT_EQ(framework::MessageBox::TakeShownTexts().value(0), u"Senha do certificado incorreta: \"a.pfx\"."_s);
    EXPECT_TRUE(form.Install(u"a.pfx"_s, u"certa"_s));
    EXPECT_EQ(list->topLevelItemCount(), 4);
    platform::Clock::Unpin();
}

// A daily start must not nag: each announcement is shown once, an unusable certificate at
// every start, and a renewed one starts the count again.
TEST(CertificateWindow, TheStartAnnouncesEachStepOnceAndAnUnusableCertificateAlways)
{
    // The key store lives in a temporary file, so what the announcement remembers between starts
    // stays within this test.
    platform::KeyStore keys(tests::TempDir() + "registry.ini");
    int step = 0;
    app::CertificateStoreAccess access;
    access.ExpiryWarning = [&step] { return std::pair<int, std::string>(step, "O certificado digital vence."); };
    // The step is the warning's level. At 0 there is nothing to say; 30, 7 and 1 are shown on the
    // first start they appear and not on the next; -1 is shown on every start; after a 0, the 30
    // is shown again.
    const struct
    {
        int Step;
        bool Shown;
    } starts[] = {{0, false}, {30, true}, {30, false}, {7, true},  {7, false}, {1, true},
                  {1, false}, {-1, true}, {-1, true},  {0, false}, {30, true}};
    framework::MessageBox::TakeShownTexts();
    int start = 0;
    for (const auto& s : starts) {
        SCOPED_TRACE(++start);
        step = s.Step;
        // Both the return value and the number of message boxes must agree with Shown; no owner
        // window is passed.
        EXPECT_EQ(app::AnnounceCertificateExpiry(nullptr, access, keys), s.Shown);
        EXPECT_EQ(framework::MessageBox::TakeShownTexts().size(), s.Shown ? 1 : 0);
    }
}
