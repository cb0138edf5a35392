// The RPS manager on a real X server, photographed with a month of rows in every state.

#include "app/frmGerenciadorRPS.h"
#include "framework/controls/CmDBGrid.h"
#include "tests/framework/forms/FormsFixture.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Needs the xcb platform, because the test grabs real screen pixels. It seeds one client and four
// December 2026 RPS rows, each in a different state.
class GerenciadorRPSWindow : public tests::FormsFixture
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "this test needs a real X server (xvfb-run)";
        FormsFixture::SetUp();
        tests::DatabaseSession db(m_path);
        db.Exec("insert into CLIENTE (ID, CODIGO, NOME, CNPJ_CPF) values (500, '00000500', 'Oficina Técnica Ltda', "
                "'11222333000181')");
        // A nullptr field becomes SQL NULL through the text lambda below.
        struct Row
        {
            const char* Numero;
            const char* Emissao;
            const char* Nfse;
            const char* Protocolo;
            const char* Cancelamento;
            const char* Tomador;
        };
        // Row 101 has an NFS-e number and a protocol, and 102 has a protocol only. Row 103 has an
        // NFS-e number and a cancellation date, and 104 was never sent and carries a time of day
        // on the month's last day.
        const Row rows[] = {
            {"101", "2026-12-01", "2026000041", "PROT-1", nullptr, "Padaria Pão & Cia"},
            {"102", "2026-12-03", nullptr, "PROT-2", nullptr, "Mercado Central Ltda"},
            {"103", "2026-12-08", "2026000042", nullptr, "2026-12-09", "Auto Peças Silva"},
            {"104", "2026-12-31 17:45:00", nullptr, nullptr, nullptr, "Clínica Bem Estar"},
        };
        // The ID and lot number follow this counter from 1 to 4, and the service value is 1250.5
        // times it; row 3, for example, gets 3751.5.
        int id = 1;
        for (const Row& row : rows) {
            // Whether a row counts as issued rests only on its NFS-e number.
            const bool issued = row.Nfse != nullptr;
            const auto text = [](const char* value) {
                return value ? framework::SqlValue::Text(value) : framework::SqlValue();
            };
            // Phases 1 to 3 are set to "1" when the row is issued or has a protocol, and phase 4
            // only when it is issued. So row 102 stops after phase 3, and row 104 has no phase at
            // all.
            db.Exec(
                "insert into NFSE_RPS (ID, LOT_NUMEROLOTE, RPS_NUMERORPS, RPS_DATAEMISSAO, RPS_VALORSERVICOS, "
                "PRE_CPFCNPJPRESTADOR, PRE_RAZAOSOCIALPRESTADOR, TOM_CPFCNPJTOMADOR, TOM_RAZAOSOCIALTOMADOR, "
                "RET_FASE1_XML_GERADO, RET_FASE2_XML_ASSINADO, RET_FASE3_XML_ENVIADO, RET_FASE4_RETORNO_NFSE, "
                "RET_NFSE_NUMERO, RET_PROTOCOLO_ASSINCRONO, RET_NFSE_DATA_CANCELAMENTO) values "
                "(?, ?, ?, ?, ?, '11222333000181', 'Oficina Técnica Ltda', '44555666000177', ?, ?, ?, ?, ?, ?, ?, ?)",
                {framework::SqlValue::Integer(id), framework::SqlValue::Text(std::to_string(id)),
                 framework::SqlValue::Text(row.Numero), framework::SqlValue::Text(row.Emissao),
                 framework::SqlValue::Double(1250.5 * id), framework::SqlValue::Text(row.Tomador),
                 text(issued || row.Protocolo ? "1" : nullptr), text(issued || row.Protocolo ? "1" : nullptr),
                 text(issued || row.Protocolo ? "1" : nullptr), text(issued ? "1" : nullptr), text(row.Nfse),
                 text(row.Protocolo), text(row.Cancelamento)});
            ++id;
        }
        // Committed before the window queries these rows.
        db.Commit();
    }
};

} // namespace

TEST_F(GerenciadorRPSWindow, AMonthOfRowsWithTheirStatus)
{
    TfrmGerenciadorRPS window(*m_module);
    window.ShowPlaced();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A reference date of 13 December puts all four rows in the shown month.
    window.edtDataRef()->setDate(QDate(2026, 12, 13));
    // Clicking both boxes adds the issued and cancelled rows, so all four rows are expected.
    window.chkEmitidos()->click();
    window.chkCancelados()->click();
    ASSERT_EQ(4, window.NFSE_RPS().RecordCount());
    // Selects the second row so the screenshot shows a selection; the short wait lets the grid
    // repaint first.
    window.CmDBGrid1()->selectRow(1);
    QTest::qWait(100);
    const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
    const QString folder = QString::fromStdString(tests::ProgramDir() + "../screenshots/");
    QDir().mkpath(folder);
    EXPECT_TRUE(shot.save(folder + u"GerenciadorRPS.png"_s));
    // The status icon is painted at the cell's left, the rest of the cell is background.
    const QRect cell = window.CmDBGrid1()->visualRect(window.CmDBGrid1()->model()->index(0, 0));
    // The viewport grab shares visualRect's coordinates, so cell positions index the image
    // directly.
    const QImage grid = window.CmDBGrid1()->viewport()->grab().toImage();
    bool painted = false;
    // Samples x from left+1 to left+16 at height top+8 and compares each pixel with one near the
    // cell's right edge. Any difference counts as a painted icon; with a cell at left 0, x runs
    // from 1 to 16.
    for (int x = cell.left() + 1; x < cell.left() + 17 && !painted; ++x) {
        painted = grid.pixelColor(x, cell.top() + 8) != grid.pixelColor(cell.right() - 2, cell.top() + 8);
    }
    EXPECT_TRUE(painted);
    window.close();
}
