#pragma once

#include "providers/mvlThinCollections.h"

#include <string>
#include <string_view>

namespace providers::issweb {

// The provider's credentials block: the issuer's document as user, "Senha" and "ChavePrivada"
// of "Extras"; either missing fails with `missing` before anything is logged or sent.
std::string Credentials(TmvlNFSeAbrasf& engine, std::string_view extras, std::string_view missing);
// The escaped request with the escaped block right after the start tag of its `root`.
std::string AfterEscapedStartTag(std::string_view escaped, std::string_view root, std::string_view block);

} // namespace providers::issweb

// The provider's synchronous service takes its request escaped, with the credentials inside the
// request's root; the lot service is the reference's.
class TmvlEnviarLoteRPSIssWeb : public TmvlEnviarLoteRPSAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlEnviarLoteRPSIssWeb"; }
    void RegisterParams() override;
    std::string MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml) override;
};

// The consult by RPS and the cancel reach the provider only with its credentials; the cancel
// also names the note's verification code.
class TmvlConsultarNFSePorRpsIssWeb : public TmvlConsultarNFSePorRpsAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlConsultarNFSePorRpsIssWeb"; }
    void RegisterParams() override;
    std::string MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml) override;
};

class TmvlCancelarNFSeIssWeb : public TmvlCancelarNFSeAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlCancelarNFSeIssWeb"; }
    std::string MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml) override;
};

namespace providers {

void CustomiseIssWeb(TmvlCollection& collection);
inline constexpr std::string_view kIssWebCredenciais =
    "Parâmetros Extras Senha e ChavePrivada são necessários para essa operação.";
inline constexpr std::string_view kIssWebCredenciaisCancelamento =
    "Parâmetros Extras Senha, ChavePrivada e CodigoVerificacao são necessários para essa operação.";

} // namespace providers
