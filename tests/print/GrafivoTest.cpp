#include "print/GrafivoDriver.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QPrintPreviewDialog>
#include <QTimer>

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>

using testing::HasSubstr;
using testing::Not;

namespace {

struct Answer
{
    int32_t Code = -1;
    std::string Error;
};

// The driver as the transmission library reaches it: Grafivo.so from the program folder,
// through its four C entry points.
Answer Call(const char* operation, const std::string& params, const std::string& data)
{
    static void* driver = dlopen((tests::ProgramDir() + "Grafivo.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(driver, nullptr) << dlerror();
    const auto function = reinterpret_cast<grafivo::Operation>(dlsym(driver, operation));
    EXPECT_NE(function, nullptr) << operation;
    std::array<char, 2048> error {};
    Answer answer;
    answer.Code = function(params.c_str(), data.c_str(), error.data(), static_cast<int32_t>(error.size()));
    answer.Error = error.data();
    return answer;
}

std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        out += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
    }
    return out;
}

using Fields = std::map<std::string, std::string>;

// Print data of one note as the engine writes it: the note's dataset, then Config.
std::string PrintData(const Fields& note, const Fields& config = {{"NomeCidade", "PIRACICABA"}})
{
    std::string xml = R"(<?xml version="1.0" encoding="utf-8"?><Impressao><DadosNFSe><Registro>)";
    for (const auto& [name, value] : note) {
        xml += "<" + name + ">" + Escaped(value) + "</" + name + ">";
    }
    xml += "</Registro></DadosNFSe><Config><Registro>";
    for (const auto& [name, value] : config) {
        xml += "<" + name + ">" + Escaped(value) + "</" + name + ">";
    }
    return xml + "</Registro></Config></Impressao>";
}

std::string Params(const std::string& target, const std::string& extra = {})
{
    const std::string templates = tests::SourceDir() + "data/NFSe/Engine/Templates/Impressao/";
    // The first line of a key wins: what a test adds comes first.
    return extra + "ArquivoRtm=" + templates + "ModeloImpressao.rtm\r\nQtdeCopias=1\r\nArquivoMunicipios=" + templates +
        "municipios.txt\r\nFormatoExportacao=1\r\nSalvarComo=" + target + "\r\nImpressora=\r\n";
}

Fields IssuedNote()
{
    return {{"Numero", "2026000050"},
            {"CodigoVerificacao", "K7Q-2X9"},
            {"DataEmissao", "2026-12-13T10:11:12"},
            {"PrestadorRazaoSocial", "Oficina Boa Vista Ltda"},
            {"PrestadorCnpj", "12345678000195"},
            {"TomadorRazaoSocial", "Padaria Pão e Cia"},
            {"TomadorCpf", "12345678901"},
            {"ValorServicos", "1234.5"},
            {"ValorIss", "61.73"},
            {"ValorLiquidoNfse", "1172.77"},
            {"MunicipioPrestacao", "3538709"},
            {"Discriminacao", "Manutenção mensal"}};
}

int ImagesIn(const std::string& pdf)
{
    const tests::ProgramRun run = tests::RunProgram("/usr/bin/pdfimages", {"-list", pdf});
    // "page num type …": the soft masks Qt adds to an image are listed apart, as "smask".
    int images = 0;
    for (size_t at = run.Output.find(" image "); at != std::string::npos; at = run.Output.find(" image ", at + 1)) {
        ++images;
    }
    return images;
}

} // namespace

// The note a person reads: its number, code, both parties, the values, and a long description
// that carries on onto a second page instead of being cut.
TEST(Grafivo, ExportsACompleteNoteWhoseDescriptionFlowsOntoASecondPage)
{
    Fields note = IssuedNote();
    std::string description;
    for (int line = 1; line <= 100; ++line) {
        std::string text = "Item " + std::to_string(line) + ": revisão de equipamento";
        text.resize(39, '.');
        description += text + "|"; // the register's line delimiter
    }
    description.resize(4000, 'x');
    note["Discriminacao"] = description;
    const std::string pdf = tests::TempDir() + "NFSe_2026000050.pdf";

    const Answer answer = Call(grafivo::kExportar, Params(pdf), PrintData(note));

    ASSERT_EQ(answer.Code, grafivo::kSucesso) << answer.Error;
    EXPECT_EQ(tests::PdfPages(pdf), 2);
    const std::string text = tests::PdfText(pdf);
    for (const char* shown : {"2026000050", "K7Q-2X9", "13/12/2026 10:11:12", "Oficina Boa Vista Ltda",
                              "12.345.678/0001-95", "Padaria Pão e Cia", "123.456.789-01", "1.234,50", "61,73",
                              "1.172,77", "Piracicaba/SP", "Item 1: revisão", "Item 100: revisão"}) {
        EXPECT_THAT(text, HasSubstr(shown));
    }
    EXPECT_THAT(text, Not(HasSubstr("|")));
    EXPECT_FALSE(std::filesystem::exists(pdf + ".tmp"));

    // For people to look at.
    const std::string shots = tests::ProgramDir() + "../screenshots/";
    std::filesystem::create_directories(shots);
    EXPECT_EQ(tests::RunProgram("/usr/bin/pdftoppm",
                                {"-png", "-r", "80", "-f", "1", "-l", "1", "-singlefile", pdf, shots + "DANFSe"})
                  .Status,
              0);
}

TEST(Grafivo, MarksACancelledNoteAndNoOther)
{
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelada" : "válida");
        Fields note = IssuedNote();
        if (cancelled) {
            note["DataCancelamento"] = "2026-12-14T09:00:00";
        }
        const std::string pdf = tests::TempDir() + "nota.pdf";
        ASSERT_EQ(Call(grafivo::kExportar, Params(pdf), PrintData(note)).Code, grafivo::kSucesso);
        if (cancelled) {
            EXPECT_THAT(tests::PdfText(pdf), HasSubstr("CANCELADA em 14/12/2026 09:00:00"));
        } else {
            EXPECT_THAT(tests::PdfText(pdf), Not(HasSubstr("CANCELADA")));
        }
    }
}

// What a city wrote with "&", "<" and references in it prints as it was written.
TEST(Grafivo, PrintsTextsAsWritten)
{
    Fields note = IssuedNote();
    note["TomadorRazaoSocial"] = "Silva & Filhos <Ltda> &amp; &#231;";
    note["UrlVerificacao"] = "https://nfse.piracicaba.example/verificar?n=2026000050&c=K7Q";
    const std::string pdf = tests::TempDir() + "nota.pdf";
    ASSERT_EQ(Call(grafivo::kExportar, Params(pdf), PrintData(note)).Code, grafivo::kSucesso);
    const std::string text = tests::PdfText(pdf);
    EXPECT_THAT(text, HasSubstr("Silva & Filhos <Ltda> &amp; &#231;"));
    EXPECT_THAT(text, HasSubstr("verificar?n=2026000050&c=K7Q"));
}

// Logos come as the company stored them; a missing one leaves its place blank.
TEST(Grafivo, DrawsLogosInEveryFormatTheyComeIn)
{
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    // The smallest GIF there is (1x1), as Qt writes no GIF of its own.
    const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                          "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                          43);
    const struct
    {
        const char* File;
        bool Drawn;
    } rows[] = {{"logo.bmp", true}, {"logo.jpg", true}, {"logo.png", true}, {"logo.gif", true}, {"nenhum.png", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.File);
        const std::string logo = tests::TempDir() + row.File;
        if (std::string(row.File) == "logo.gif") {
            tests::WriteFile(logo, gif);
        } else if (row.Drawn) {
            ASSERT_TRUE(picture.save(QString::fromStdString(logo)));
        }
        const std::string pdf = tests::TempDir() + "nota.pdf";
        const Answer answer =
            Call(grafivo::kExportar, Params(pdf), PrintData(IssuedNote(), {{"LogotipoEmitente", logo}}));
        ASSERT_EQ(answer.Code, grafivo::kSucesso) << answer.Error;
        EXPECT_EQ(ImagesIn(pdf) > 0, row.Drawn);
    }
}

// Whatever fails, the target is not there to be trusted later, and the reason is given.
TEST(Grafivo, FailuresLeaveNoFileAndSayWhy)
{
    const std::string pdf = tests::TempDir() + "nota.pdf";
    const std::string badTemplate = tests::TempDir() + "ruim.rtm";
    tests::WriteFile(badTemplate, "banda\ntexto largura=200\n");
    const struct
    {
        const char* Name;
        const char* Operation;
        std::string Params;
        std::string Data;
        int32_t Code;
        const char* Reason;
    } rows[] = {
        {"editar", grafivo::kEditar, Params(pdf), PrintData(IssuedNote()), grafivo::kFalha, "não é suportada"},
        {"dados malformados", grafivo::kExportar, Params(pdf), "<Impressao><DadosNFSe>", grafivo::kFalha,
         "Dados de impressão inválidos"},
        {"sem destino", grafivo::kExportar, Params(""), PrintData(IssuedNote()), grafivo::kFalha,
         "destino da exportação não informado"},
        {"pasta inexistente", grafivo::kExportar, Params(tests::TempDir() + "nao/existe/nota.pdf"),
         PrintData(IssuedNote()), grafivo::kFalha, "Não foi possível"},
        {"outro formato", grafivo::kExportar, Params(pdf, "FormatoExportacao=2\r\n"), PrintData(IssuedNote()),
         grafivo::kFalha, "Formato de exportação não suportado: 2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        std::filesystem::remove(pdf);
        const Answer answer = Call(row.Operation, row.Params, row.Data);
        EXPECT_EQ(answer.Code, row.Code) << answer.Error;
        EXPECT_THAT(answer.Error, HasSubstr(row.Reason));
        EXPECT_EQ(std::filesystem::exists(pdf), row.Code == grafivo::kSucesso);
        EXPECT_FALSE(std::filesystem::exists(pdf + ".tmp"));
    }

    // A layout the driver cannot read is told apart: the caller names it as the layout's fault.
    const std::string params = Params(pdf, "ArquivoRtm=" + badTemplate + "\r\n");
    std::filesystem::remove(pdf);
    const Answer broken = Call(grafivo::kExportar, params, PrintData(IssuedNote()));
    EXPECT_EQ(broken.Code, grafivo::kErroModelo);
    EXPECT_THAT(broken.Error, HasSubstr("linha 2: largura deve estar entre 0 e 100"));
    EXPECT_FALSE(std::filesystem::exists(pdf));
}

// The preview paints the same document as the PDF, in a window the user closes.
TEST(Grafivo, PreviewsTheNoteInAWindow)
{
    bool shown = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* preview = qobject_cast<QPrintPreviewDialog*>(window); preview && preview->isVisible()) {
                shown = preview->windowTitle().contains(QStringLiteral("2026000050"));
                preview->reject();
            }
        }
    });
    closer.start(50);
    const Answer answer = Call(grafivo::kVisualizar, Params({}), PrintData(IssuedNote()));
    EXPECT_EQ(answer.Code, grafivo::kSucesso) << answer.Error;
    EXPECT_TRUE(shown);
}

// A layout may ask that a labelled field with nothing in it say so, as the national DANFSe
// does with a dash; a field with a value, or a box without a label, prints as it is.
TEST(Grafivo, ALayoutMayMarkEmptyFields)
{
    const std::string layout = tests::TempDir() + "vazio.rtm";
    tests::WriteFile(layout,
                     "pagina tamanho=A4 vazio=\"(nada)\"\n"
                     "banda\ntexto rotulo=\"CAMPO AUSENTE\" valor=\"{DadosNFSe.Ausente}\"\n"
                     "banda\ntexto rotulo=\"PARTES AUSENTES\" valor=\"{DadosNFSe.Ausente} / {DadosNFSe.Outro}\"\n"
                     "banda\ntexto rotulo=\"NUMERO\" valor=\"{DadosNFSe.Numero}\"\n"
                     "banda\ntexto valor=\"{DadosNFSe.Ausente}FIM\"\n");
    const std::string pdf = tests::TempDir() + "vazio.pdf";
    ASSERT_EQ(Call(grafivo::kExportar, Params(pdf, "ArquivoRtm=" + layout + "\r\n"), PrintData(IssuedNote())).Code,
              grafivo::kSucesso);
    const std::string text = tests::PdfText(pdf);
    // (A lone dash would read the same, but the PDF reader takes it for a hyphen and joins it.)
    size_t marks = 0;
    for (size_t at = text.find("(nada)"); at != std::string::npos; at = text.find("(nada)", at + 1)) {
        ++marks;
    }
    EXPECT_EQ(marks, 2u) << text;
    EXPECT_THAT(text, HasSubstr("2026000050"));
    EXPECT_THAT(text, HasSubstr("FIM"));
    EXPECT_THAT(text, Not(HasSubstr("(nada)FIM")));
}
