/*
 * Exports a C entry that tells the caller which substitution route the configured city offers. It
 * registers the provider collections, loads the engine's configuration, maps the route to a mode
 * code, and copies any message into the caller's buffer.
 */
#include "engine/mvlNFSe.h"
#include "platform/ProgramFolder.h"
#include "providers/CollectionTable.h"
#include "providers/Substitution.h"
#include "transmission/Exports.h"
#include "transmission/NotaviaNFSeExports.h"

#include <exception>
#include <string>

using transmission::CopyOut;

extern "C" {

int32_t ModoSubstituicao(char* Mensagem, int32_t TamanhoMensagem)
{
    std::string message;
    // This stays the no-substitution code when loading fails, so an error answers that mode and
    // the exception's text is the message.
    int32_t mode = transmission::kSemSubstituicao;
    try {
        providers::RegisterCollections();
        TmvlNFSe engine(platform::ProgramFolder());
        engine.LoadConfig();
        switch (providers::SubstitutionRouteOf(engine)) {
        case providers::SubstitutionRoute::None:
            message = providers::kSemSubstituicao;
            break;
        case providers::SubstitutionRoute::SubstituirNFSe:
            mode = transmission::kSubstituicaoAbrasf;
            break;
        case providers::SubstitutionRoute::Nacional:
            mode = transmission::kSubstituicaoNacional;
            break;
        }
    } catch (const std::exception& error) {
        message = error.what();
    }
    CopyOut(message, Mensagem, TamanhoMensagem);
    return mode;
}
}
