/*
 * Builds a SOAP lot-query answer holding a chosen number of signed notes and times two passes over
 * it: the full AnswerReader pass that turns it into a result with every note, and the XML parse
 * alone as a lower bound. Note builds each note and LotAnswer wraps them in the envelope. One
 * reader, made from the answer-rows INI, is shared by every run. Both benchmarks report bytes
 * processed from the answer length, so their throughputs compare directly.
 */
#include "engine/answers/AnswerReader.h"
#include "engine/xml/XmlHandles.h"
#include "platform/IniFile.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

namespace {

// One note as an ABRASF 1.00 city returns it, with its signature, about 2.5 KB.
std::string Note(int number)
{
    // The number fills the Id, Numero, verification code and Reference URI, so each note is
    // distinct and its signature reference points at its own InfNfse. For example, 7 gives Id
    // "nfse7" and URI "#nfse7".
    const std::string n = std::to_string(number);
    // The Discriminacao carries character and entity references, so the parse has to resolve them
    // in every note.
    return "<CompNfse><Nfse versao=\"1.00\"><InfNfse Id=\"nfse" + n + "\"><Numero>" + n +
        "</Numero><CodigoVerificacao>AB" + n +
        "CD</CodigoVerificacao><DataEmissao>2026-12-01T10:15:00</DataEmissao>"
        "<IdentificacaoRps><Numero>" +
        n +
        "</Numero><Serie>NF</Serie><Tipo>1</Tipo></IdentificacaoRps><DataEmissaoRps>2026-12-01</DataEmissaoRps>"
        "<NaturezaOperacao>1</NaturezaOperacao><OptanteSimplesNacional>2</OptanteSimplesNacional>"
        "<IncentivadorCultural>2</IncentivadorCultural><Competencia>2026-12-01T00:00:00</Competencia>"
        "<Servico><Valores><ValorServicos>1500.00</ValorServicos><ValorDeducoes>0.00</ValorDeducoes>"
        "<IssRetido>2</IssRetido><ValorIss>30.00</ValorIss><BaseCalculo>1500.00</BaseCalculo>"
        "<Aliquota>0.02</Aliquota><ValorLiquidoNfse>1500.00</ValorLiquidoNfse></Valores>"
        "<ItemListaServico>14.01</ItemListaServico><CodigoTributacaoMunicipio>140101</CodigoTributacaoMunicipio>"
        "<Discriminacao>Manuten&#231;&#227;o preventiva &amp; corretiva do contrato 42</Discriminacao>"
        "<CodigoMunicipio>2800308</CodigoMunicipio></Servico><PrestadorServico><IdentificacaoPrestador>"
        "<Cnpj>11222333000181</Cnpj><InscricaoMunicipal>12345</InscricaoMunicipal></IdentificacaoPrestador>"
        "<RazaoSocial>EMPRESA PRESTADORA LTDA</RazaoSocial><Endereco><Endereco>RUA DAS FLORES</Endereco>"
        "<Numero>100</Numero><Bairro>CENTRO</Bairro><CodigoMunicipio>2800308</CodigoMunicipio><Uf>SE</Uf>"
        "<Cep>49000000</Cep></Endereco></PrestadorServico><TomadorServico><IdentificacaoTomador><CpfCnpj>"
        "<Cnpj>99888777000166</Cnpj></CpfCnpj></IdentificacaoTomador><RazaoSocial>CLIENTE TOMADOR S/A"
        "</RazaoSocial><Endereco><Endereco>AVENIDA BRASIL</Endereco><Numero>2000</Numero><Bairro>INDUSTRIAL"
        "</Bairro><CodigoMunicipio>2800308</CodigoMunicipio><Uf>SE</Uf><Cep>49001000</Cep></Endereco>"
        "</TomadorServico><OrgaoGerador><CodigoMunicipio>2800308</CodigoMunicipio><Uf>SE</Uf></OrgaoGerador>"
        "</InfNfse><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
        "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
        "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#nfse" +
        n +
        "\"><DigestValue>3q2+7w==</DigestValue></Reference></SignedInfo><SignatureValue>"
        "c2lnbmF0dXJlIHZhbHVlIG9mIHRoZSBub3RlIGF0IGEgbGVuZ3RoIGxpa2UgYSByZWFsIG9uZSBvZiAyNTYgYnl0ZXMgaW4gYmFz"
        "ZTY0IGVuY29kaW5nIGFzIGNpdGllcyBzZW5kIHRoZW0gaW4gdGhlaXIgYW5zd2Vycy4uLi4uLi4uLi4uLi4uLi4uLi4uLi4uLi4u"
        "</SignatureValue></Signature></Nfse></CompNfse>";
}

// The response element and the ABRASF answer each declare their own default namespace, and the
// notes inherit the ABRASF one. Size grows linearly: 500 notes at about 2.5 KB each come to about
// 1.25 MB.
std::string LotAnswer(int notes)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
                       "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><ConsultarLoteRpsResponse "
                       "xmlns=\"http://ws\"><ConsultarLoteRpsResposta "
                       "xmlns=\"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd\"><ListaNfse>";
    // Notes are numbered from 1, so a count of 0 yields an empty ListaNfse.
    for (int i = 1; i <= notes; ++i) {
        text += Note(i);
    }
    return text + "</ListaNfse></ConsultarLoteRpsResposta></ConsultarLoteRpsResponse></soap:Body></soap:Envelope>";
}

// Function-local static: the INI is read and the reader built on the first call only. That first
// call happens inside the first timed iteration of BM_ReadLotAnswer, and every later call returns
// the same reader.
const engine::AnswerReader& Reader()
{
    static const engine::AnswerReader reader(engine::AnswerRows::FromIni(platform::IniFile(NOTAVIA_ANSWER_ROWS)));
    return reader;
}

// A lot query answer read into its result: every note with its fields and its own XML.
void BM_ReadLotAnswer(benchmark::State& state)
{
    // The note count comes from Arg: 1 and 500.
    const int notes = static_cast<int>(state.range(0));
    // Built once, outside the loop, so only the reading is timed.
    const std::string answer = LotAnswer(notes);
    for (auto _ : state) {
        const engine::AnswerResult result = Reader().Read(engine::AnswerKind::LotQuery, answer);
        // A result with fewer notes than were sent throws, which ends the run instead of reporting
        // a time for incomplete work.
        if (result.Notes.size() != static_cast<size_t>(notes)) {
            throw std::runtime_error("notas perdidas na leitura");
        }
        benchmark::DoNotOptimize(result);
    }
    // Throughput is answer length times iterations. For example, 500 notes (about 1.25 MB) read
    // 100 times report about 125 MB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_ReadLotAnswer)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);

// The floor under the reading: libxml2 building and freeing the same answer's tree.
void BM_ParseLotAnswerOnly(benchmark::State& state)
{
    const std::string answer = LotAnswer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The handle frees the tree when it leaves scope at the end of each iteration, so freeing
        // is timed along with parsing.
        engine::XmlDocPtr doc = engine::ParseXmlText(answer);
        benchmark::DoNotOptimize(doc.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_ParseLotAnswerOnly)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace
