#pragma once
// A readable listing of a compiled graph material in the engine log (category Mat), written in
// the style of the material kernels' statements. Diagnostic only: nothing reads it back.

#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>

#include <string>
#include <vector>

namespace Orvell
{
class TextureSystemBase;

class GraphMaterialPrinterImpl
{
public:
    // Logs the listing of the surface graph of 'desc' (nothing when it has none).
    static void print(const gm::GraphMaterialDesc* desc, const TextureSystemBase* textureSystem);
    // The messages print would log, in order.
    static std::vector<std::string> collect(const gm::GraphMaterialDesc* desc, const TextureSystemBase* textureSystem);

    explicit GraphMaterialPrinterImpl(const TextureSystemBase* textureSystem) : m_textureSystem(textureSystem) {}

    void printClosure(const gm::ShaderNodeBase* node, int depth);
    void printRegisters(const gm::ShaderNodeBase* node, int& counter, std::string& registerName, std::string& text,
                        const std::string& indent, int level = 0);
    void printExpression(const gm::ShaderNodeBase* node, const std::string* inputs, std::string& text);

    const std::vector<std::string>& getMessages() const { return m_messages; }

private:
    void emit(const std::string& text) { m_messages.push_back(text); }

    const TextureSystemBase* m_textureSystem;
    std::vector<std::string> m_messages;
};
}  // namespace Orvell
