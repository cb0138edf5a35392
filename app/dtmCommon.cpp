/*
 * Sets up the customer lookup dataset over CLIENTE, ordered by name, and formats CNPJ/CPF text for
 * display and for editing. The constructor connects the dataset to the module's main database and
 * SQL globals, builds its fields, relabels them and installs the masked display. That display is
 * an OnGetText handler that reads the same row's TIPOPESSOA and passes it to DisplayCnpjCpf, which
 * fills a CPF or CNPJ mask through Masked.
 */
#include "app/dtmCommon.h"

#include "framework/data/CmDBDataModule.h"
#include "platform/TextRules.h"

TdmCommon::TdmCommon(TClsDBDataModule& module)
{
    m_CLIENTE_LKP.SetDatabase(&module.dbMain());
    m_CLIENTE_LKP.SetSQLGlobals(&module.CmSQLGlobals());
    m_CLIENTE_LKP.SetTableName("CLIENTE");
    m_CLIENTE_LKP.SetSelectSQL("select * from CLIENTE\norder by NOME");
    // The fields are created here so that the FieldByName calls below can find them.
    m_CLIENTE_LKP.InitFields();
    m_CLIENTE_LKP.FieldByName("ID").SetVisible(false);
    m_CLIENTE_LKP.FieldByName("CODIGO").SetDisplayLabel("Código");
    m_CLIENTE_LKP.FieldByName("NOME").SetDisplayLabel("Razão Social/Nome");
    m_CLIENTE_LKP.FieldByName("CNPJ_CPF").SetDisplayLabel("C.N.P.J./C.P.F.");
    ShowCnpjCpfMasked(m_CLIENTE_LKP);
}

namespace {

// Writes the digits into the mask's "9" places; missing digits leave blanks, as the mask's
// blank character says.
std::string Masked(const std::string& digits, const std::string& mask)
{
    std::string text;
    size_t next = 0;
    // Example: digits "1234" with mask "99.99-9" give "12.34- " with a blank at the end; digits
    // beyond the mask's 9 places are dropped.
    for (const char m : mask) {
        if (m == '9') {
            text += next < digits.size() ? digits[next++] : ' ';
        } else {
            text += m;
        }
    }
    return text;
}

} // namespace

std::string TdmCommon::DisplayCnpjCpf(const std::string& stored, int tipoPessoa)
{
    // Separators in the stored text are ignored, so "123.456.789-09" and "12345678909" show alike;
    // text with no digit shows empty, whatever the kind.
    const std::string digits = platform::DigitsOnly(stored);
    if (digits.empty()) {
        return {};
    }
    if (tipoPessoa == 1) {
        // At most 11 digits are kept; a shorter number leaves blanks in the mask's last places.
        return Masked(digits.substr(0, 11), "999.999.999-99");
    }
    if (tipoPessoa == 2) {
        return Masked(digits.substr(0, 14), "99.999.999/9999-99");
    }
    return stored;
}

std::string TdmCommon::EditCnpjCpf(const std::string& stored, int tipoPessoa)
{
    // The raw stored text is cut, not its digits, so any separators it holds count toward the 11
    // or 14 characters.
    if (tipoPessoa == 1) {
        return stored.substr(0, 11);
    }
    if (tipoPessoa == 2) {
        return stored.substr(0, 14);
    }
    return stored;
}

void TdmCommon::ShowCnpjCpfMasked(TCmDataSet& dataSet)
{
    TField* field = dataSet.FindField("CNPJ_CPF");
    if (!field) {
        return;
    }
    field->OnGetText = [](const TField& cnpj) {
        const TField* tipo = cnpj.DataSet() ? cnpj.DataSet()->FindField("TIPOPESSOA") : nullptr;
        // A missing TIPOPESSOA field or a null value gives kind 0, which shows the stored text
        // unmasked.
        const int kind = tipo && !tipo->IsNull() ? static_cast<int>(tipo->AsInteger()) : 0;
        return DisplayCnpjCpf(cnpj.AsString(), kind);
    };
}
