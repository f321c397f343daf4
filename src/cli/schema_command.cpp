#include "cli/schema_command.h"

#include <cstdio>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "cli/exit_status.h"

namespace korvel::cli {

int RunSchema(const PluginOptions& options, bool pretty) {
    const auto plugin = LoadAndPrepare(options);
    std::string schema = plugin->Schema();
    if (schema.empty()) {
        throw SetupError("the plug-in wrote no schema document");
    }
    if (pretty) {
        rapidjson::Document document;
        document.Parse(schema.data(), schema.size());
        if (document.HasParseError()) {
            throw SetupError("the plug-in's schema document is not valid JSON");
        }
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent(' ', 2);
        document.Accept(writer);
        schema.assign(buffer.GetString(), buffer.GetSize());
    }
    schema += '\n';
    if (std::fwrite(schema.data(), 1, schema.size(), stdout) != schema.size() ||
        std::fflush(stdout) != 0) {
        throw SetupError("cannot write standard output");
    }
    return kExitOk;
}

}  // namespace korvel::cli
