#pragma once

#include <string>

namespace tests {

// An answer document inside a SOAP 1.1 envelope, as a service sends it.
inline std::string Soap(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
        body + "</soap:Body></soap:Envelope>";
}

// A document as the text of a wrapper element ("return", "outputXML") holds it.
inline std::string Escape(const std::string& xml)
{
    std::string out;
    for (const char c : xml) {
        out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
    }
    return out;
}

} // namespace tests
