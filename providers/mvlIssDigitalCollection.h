#pragma once

#include "providers/mvlThinCollections.h"

#include <string>
#include <string_view>

namespace providers::issdigital {

// The provider's credentials ("Senha", and "FraseSecreta" or else "Login") and the environment
// flag, put at the end of the request document; a missing value fails naming its key.
std::string WithCredentials(TmvlNFSeAbrasf& engine, std::string_view extras, std::string_view request);
// The provider's answers come with some letters encoded twice; they are read as meant.
std::string RepairAnswer(std::string_view answer);

} // namespace providers::issdigital

// An operation of the 2.x model whose request carries the provider's credentials and whose
// answer is repaired before it is read.
template <class Base>
class TmvlIssDigital : public Base
{
public:
    void RegisterParams() override
    {
        Base::RegisterParams();
        if (!this->Parametros().Exists("Extras")) {
            this->Parametros().Add("Extras");
        }
    }
    std::string MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml) override
    {
        return Base::MontarEnvelope(
            engine, providers::issdigital::WithCredentials(engine, this->Parametros().Value("Extras"), xml));
    }
    std::string TratarRespostaBruta(std::string_view answer) override
    {
        return Base::TratarRespostaBruta(providers::issdigital::RepairAnswer(answer));
    }
};

// The synchronous send goes to the provider's own SOAP action.
class TmvlEnviarLoteRPSIssDigital : public TmvlIssDigital<TmvlEnviarLoteRPSAbrasf22>
{
public:
    const char* ClassName() const override { return "TmvlEnviarLoteRPSIssDigital"; }
    std::string RetornaSoapActionName() const override;
};

namespace providers {

void CustomiseIssDigital(TmvlCollection& collection);
inline constexpr std::string_view kIssDigitalGerarNfseAction =
    "urn:uWebServiceIssDigitalIntf-IuWebServiceIssDigital#GerarNfse";

} // namespace providers
