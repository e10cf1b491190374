/*
 * Supplies the connection presets and the text and list handling around their models.
 * ParseModelListText reads the line format that FormatModelListText writes, so a change to one
 * needs the matching change in the other. MergeModelList and SetModelChecked update a list in
 * place, with FindModel matching ids exactly. The remaining functions derive display names and
 * context limits, and shorten or redact keys for display. No changeable state is kept here; the
 * service addresses come from GetServiceHosts.
 */
#include "connections/provider_presets.h"

#include "connections/service_hosts.h"
#include "app/json_helpers.h"
#include "app/text_utils.h"

#include <Poco/Dynamic/Var.h>

namespace {

// "vendor/model" gives "model", an id without a slash is returned whole, and one that ends in a
// slash gives an empty string.
std::string AfterLastSlash(const std::string& id) {
    const size_t slash = id.rfind('/');
    return slash == std::string::npos ? id : id.substr(slash + 1);
}

// Empty pieces are dropped, so "a--b" gives "a" and "b". DisplayNameFromModelId relies on this
// when it reads the first character of each piece.
std::vector<std::string> SplitAt(const std::string& text, const char* separators) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (std::char_traits<char>::find(separators, std::char_traits<char>::length(separators), c)) {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

std::string TrimChars(const std::string& s, const char* chars) {
    const size_t b = s.find_first_not_of(chars);
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

std::string TrimTrailing(std::string s, const char* chars) {
    const size_t e = s.find_last_not_of(chars);
    s.resize(e == std::string::npos ? 0 : e + 1);
    return s;
}

// A name written as a quoted string ("..." with backslash escapes) is read unquoted when
// nothing but blanks follows the closing quote; anything else keeps the name as written.
std::string UnquoteName(const std::string& name) {
    // The caller has checked that the name starts with a quote, so reading begins at index 1.
    std::string out;
    for (size_t i = 1; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '\\' && i + 1 < name.size()) {
            out += name[++i];
        } else if (c == '"') {
            // A quote that is not escaped ends the name. "A" followed by more text is not a quoted
            // name and comes back unchanged, quotes included.
            return name.find_first_not_of(" \t", i + 1) == std::string::npos ? out : name;
        } else {
            out += c;
        }
    }
    return name; // no closing quote
}

// Escapes exactly what UnquoteName undoes. The closing quote also protects a name that ends in a
// tag: in "Foo [image]" the line ends with the quote, so the parser does not take the tag off.
std::string QuoteName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The pointer goes into the vector and is invalid once the vector grows, so use it before any
// push_back.
EndpointStore::Model* FindModel(std::vector<EndpointStore::Model>& models, const std::string& id) {
    for (auto& m : models)
        if (m.id == id)
            return &m;
    return nullptr;
}

constexpr const char* kBullets =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
    "\xE2\x80\xA2";

// In UTF-8, bytes of the form 10xxxxxx continue a character and cannot start one.
bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

// Appended, not added: GCC 12 warns falsely about a literal + string here.
std::string WithCheck(const std::string& text) {
    return std::string(kCheckPrefix).append(text);
}
std::string WithCross(const std::string& text) {
    return std::string(kCrossPrefix).append(text);
}

std::string OpenAiApiBaseUrl() {
    return "https://" + GetServiceHosts().openai_api_host;
}

std::string OpenRouterApiBaseUrl() {
    // Trailing slashes are removed so that the exact comparison in FetchModelsForEndpoint works
    // however the address is configured.
    std::string url = GetServiceHosts().openrouter_base_url;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

std::string ToTrimmedUtf8(wxString text) {
    text.Trim(true).Trim(false);
    return text.utf8_string();
}

// An empty path means the default; otherwise only a missing leading slash is added, so
// "v1/responses" becomes "/v1/responses".
std::string NormalizeChatPath(std::string path) {
    if (path.empty())
        return "/v1/chat/completions";
    if (path[0] != '/')
        path.insert(path.begin(), '/');
    return path;
}

// Fields that a case does not set keep the defaults of Endpoint, and an unknown preset number
// returns an endpoint with nothing but those defaults.
EndpointStore::Endpoint MakeProviderPreset(int preset) {
    using Auth = EndpointStore::AuthScheme;
    EndpointStore::Endpoint e;
    switch (preset) {
    case kPresetOpenAi:
        e.id = "openai";
        e.display_name = "OpenAI";
        e.base_url = OpenAiApiBaseUrl();
        e.secret_provider = "openai";
        break;
    case kPresetOpenRouter:
        e.id = "openrouter";
        e.display_name = "OpenRouter";
        e.base_url = OpenRouterApiBaseUrl();
        e.secret_provider = "openrouter";
        e.extra_headers = {{"HTTP-Referer", GetServiceHosts().product_site}, {"X-Title", "Coralwing"}};
        break;
    case kPresetChatGpt:
        e.id = "chatgpt";
        e.display_name = "ChatGPT plan";
        e.base_url = OpenAiApiBaseUrl();
        e.chat_path = "/v1/responses";
        e.auth_scheme = Auth::ChatGpt;
        e.secret_provider = "chatgpt";
        e.secret_key = "account";
        break;
    case kPresetLocal:
        e.id = "local_server";
        e.display_name = "Local server";
        e.base_url = "http://127.0.0.1:8080";
        e.auth_scheme = Auth::None;
        e.secret_provider = "local";
        e.reasoning_dialect = "openai";
        break;
    default:
        break;
    }
    return e;
}

std::string FormatContextLimit(int tokens) {
    if (tokens <= 0)
        return std::string();
    // The first unit that divides evenly wins, with 1024 tested before 1000: 131072 gives "128K",
    // 128000 gives "125K" and 200000 gives "200K". A number that no unit divides is written out in
    // full.
    if (tokens % 1048576 == 0)
        return std::to_string(tokens / 1048576) + "M";
    if (tokens % 1000000 == 0)
        return std::to_string(tokens / 1000000) + "M";
    if (tokens % 1024 == 0)
        return std::to_string(tokens / 1024) + "K";
    if (tokens % 1000 == 0)
        return std::to_string(tokens / 1000) + "K";
    return std::to_string(tokens);
}

// Blank text is valid and means no limit: it returns true with tokens at 0. A rejected text also
// leaves 0, so the return value is what tells the two apart.
bool ParseContextLimit(const std::string& text, int& tokens) {
    std::string s;
    // Grouping characters are dropped first, so "131,072" and "131 072" read the same.
    for (char c : text)
        if (c != ' ' && c != ',' && c != '_')
            s += c;
    tokens = 0;
    if (s.empty())
        return true;
    int64_t multiplier = 1;
    if (s.back() == 'k' || s.back() == 'K') {
        multiplier = 1024;
        s.pop_back();
    } else if (s.back() == 'm' || s.back() == 'M') {
        multiplier = 1048576;
        s.pop_back();
    }
    // At most nine digits are let through, so neither stoll nor the multiplication can overflow 64
    // bits.
    if (s.empty() || s.size() > 9)
        return false;
    // Signs and decimal points are refused as well, so "1.5m" fails.
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    const int64_t value = std::stoll(s) * multiplier;
    // The range is tested after the multiplication: "2m" is 2097152 and just fits, while "3k" is
    // 3072 and too small.
    if (value < 4096 || value > 2097152)
        return false;
    tokens = int(value);
    return true;
}

// Only a whole piece counts: "openai/gpt-image-1" splits into gpt, image and 1 and matches, but
// "imagen-4" does not.
bool LooksLikeImageModel(const std::string& id) {
    for (const std::string& piece : SplitAt(ToLowerAscii(AfterLastSlash(id)), "-.:_"))
        if (piece == "image")
            return true;
    return false;
}

std::string DisplayNameFromModelId(const std::string& id) {
    // The dot is not a separator here, so version numbers stay together: "meta/llama-3.1-8b"
    // becomes "Llama 3.1 8b", and "gpt-4o-mini" becomes "GPT 4o Mini".
    const std::vector<std::string> pieces = SplitAt(AfterLastSlash(id), "-:_");
    // An id such as "vendor/" leaves no pieces; the id itself is returned so that the name is not
    // blank.
    if (pieces.empty())
        return id;
    std::string out;
    for (std::string piece : pieces) {
        piece = ToLowerAscii(piece);
        if (piece == "gpt" || piece == "ai" || piece == "vl" || piece == "xl") {
            for (char& c : piece)
                c = char(c - 'a' + 'A');
        } else if (piece[0] >= 'a' && piece[0] <= 'z') {
            piece[0] = char(piece[0] - 'a' + 'A');
        }
        if (!out.empty())
            out += ' ';
        out += piece;
    }
    return out;
}

std::vector<EndpointStore::Model> ParseModelListText(const wxString& text) {
    std::vector<EndpointStore::Model> models;
    const std::string all = text.utf8_string();
    size_t start = 0;
    // With <= the last line is read even without a line break. After it, start is one past the
    // size and the loop ends.
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        std::string line = TrimChars(all.substr(start, end - start), " \t\r\n");
        start = end + 1;
        if (line.empty())
            continue;

        bool noTools = false;
        int imageMark = -1; // -1 none, 0 text, 1 image
        // Tags are taken off the end one at a time until none is left, so they may stand in any
        // order and ignore case.
        for (bool removed = true; removed;) {
            removed = false;
            for (const char* tag : {"[no-tools]", "[image]", "[text]"}) {
                if (!EndsWithAsciiNoCase(line, tag))
                    continue;
                line = TrimTrailing(line.substr(0, line.size() - std::char_traits<char>::length(tag)), " \t");
                // Reading goes from right to left and the first image mark found is kept, so "m
                // [text] [image]" counts as an image model.
                const std::string t = tag;
                if (t == "[no-tools]")
                    noTools = true;
                else if (imageMark < 0)
                    imageMark = t == "[image]" ? 1 : 0;
                removed = true;
                break;
            }
        }
        if (line.empty())
            continue;

        EndpointStore::Model model;
        // The first "=" separates id and name, so a name may contain "=" but an id cannot.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            model.id = TrimChars(line.substr(0, eq), " \t");
            std::string name = TrimChars(line.substr(eq + 1), " \t");
            if (!name.empty() && name[0] == '"')
                name = UnquoteName(name);
            if (model.id.empty())
                continue;
            model.display_name = name.empty() ? DisplayNameFromModelId(model.id) : name;
        } else {
            model.id = line;
            model.display_name = DisplayNameFromModelId(model.id);
        }
        // An explicit mark beats the guess from the id; without one the id decides.
        model.image_output = imageMark >= 0 ? imageMark == 1 : LooksLikeImageModel(model.id);
        model.no_tools = noTools;
        model.show_in_picker = true;
        model.context_limit = 0;
        // A repeated id replaces the earlier entry but keeps its place in the list.
        if (EndpointStore::Model* existing = FindModel(models, model.id))
            *existing = model;
        else
            models.push_back(model);
    }
    return models;
}

wxString FormatModelListText(const std::vector<EndpointStore::Model>& models) {
    std::string out;
    for (const auto& m : models) {
        if (!m.show_in_picker)
            continue;
        out += m.id;
        if (!m.display_name.empty())
            out += " = " + QuoteName(m.display_name);
        // A mark is written only where the parser would otherwise guess wrong or needs telling:
        // "[text]" appears just for an id that looks like an image model but is not one.
        if (m.image_output)
            out += " [image]";
        else if (LooksLikeImageModel(m.id))
            out += " [text]";
        if (m.no_tools)
            out += " [no-tools]";
        out += '\n';
    }
    return wxString::FromUTF8(out);
}

std::vector<EndpointStore::Model> PickerModels(const std::vector<EndpointStore::Model>& models) {
    std::vector<EndpointStore::Model> picker;
    for (const auto& m : models)
        if (m.show_in_picker)
            picker.push_back(m);
    return picker;
}

void MergeModelList(std::vector<EndpointStore::Model>& current,
                    const std::vector<EndpointStore::Model>& incoming) {
    // Everything is hidden first, and incoming entries then set their own flag. Models missing
    // from incoming stay in the list, hidden, with their context limit intact. The two lists must
    // be separate objects, or this loop would hide the incoming entries too.
    for (auto& m : current)
        m.show_in_picker = false;
    for (const auto& in : incoming) {
        if (EndpointStore::Model* m = FindModel(current, in.id)) {
            m->display_name = in.display_name;
            m->image_output = in.image_output;
            m->no_tools = in.no_tools;
            m->show_in_picker = in.show_in_picker;
            // 0 means unknown, as in a list parsed from text, so it must not wipe out a limit
            // already stored.
            if (in.context_limit >= 1)
                m->context_limit = in.context_limit;
        } else {
            current.push_back(in);
        }
    }
}

void SetModelChecked(std::vector<EndpointStore::Model>& models, const std::string& id, bool checked) {
    if (EndpointStore::Model* m = FindModel(models, id)) {
        m->show_in_picker = checked;
        return;
    }
    // Unchecking an id that is not in the list changes nothing; only checking adds an entry.
    if (!checked)
        return;
    EndpointStore::Model m;
    m.id = id;
    m.display_name = DisplayNameFromModelId(id);
    m.image_output = LooksLikeImageModel(id);
    m.no_tools = false;
    m.show_in_picker = true;
    m.context_limit = 0;
    models.push_back(m);
}

// A missing key, a null and a value that cannot be converted all give 0. A numeric string such as
// "8192" is accepted, while "32k" is not.
int64_t ContextLimitForKey(const Poco::JSON::Object::Ptr& object, const std::string& key) {
    if (object.isNull())
        return 0;
    try {
        if (!object->has(key))
            return 0;
        const Poco::Dynamic::Var value = object->get(key);
        if (value.isEmpty())
            return 0;
        return value.convert<Poco::Int64>();
    } catch (...) {
        return 0;
    }
}

int ContextLimitFromJson(const Poco::JSON::Object::Ptr& object) {
    if (object.isNull())
        return 0;
    const auto inRange = [](int64_t v) { return v >= 1 && v <= 2147483647; };
    // The first key with a usable value wins. A 0 or a negative number does not end the search, so
    // {"max_model_len":0,"n_ctx":8192} gives 8192.
    for (const char* key :
         {"max_model_len", "context_length", "context_window", "max_context_length", "n_ctx"}) {
        const int64_t v = ContextLimitForKey(object, key);
        if (inRange(v))
            return int(v);
    }
    try {
        // Tried last, for replies that nest the size, as in {"meta":{"n_ctx":4096}}. Without
        // "meta" the object is null and the lookup gives 0.
        const Poco::JSON::Object::Ptr meta = object->getObject("meta");
        const int64_t v = ContextLimitForKey(meta, "n_ctx");
        if (inRange(v))
            return int(v);
    } catch (...) {
    }
    return 0;
}

std::string MaskKeyForDisplay(const std::string& key) {
    // Short keys are hidden completely, since showing both ends would give away too much. For a
    // plain ASCII key of 20 characters, 6 and 4 are shown and 10 stay hidden; the mask has a fixed
    // length, so it does not tell how many.
    if (key.size() <= 19)
        return kBullets;
    // Both ends are cut on character boundaries: a split character would blank the label.
    const size_t head = Utf8CutPoint(key, 6);
    size_t tail = key.size() - 4;
    // Moving forward can only shorten the visible end, so it never shows more than 4 bytes.
    while (tail < key.size() && IsUtf8Continuation(key[tail]))
        ++tail;
    return key.substr(0, head) + kBullets + key.substr(tail);
}

void RedactSecret(std::string& text, const std::string& secret) {
    // An empty secret would match at every position, so replacing is skipped; the length limit
    // below still applies.
    if (!secret.empty()) {
        static const std::string kRedacted = "[redacted]";
        // The search resumes behind the inserted text. Otherwise a secret contained in
        // "[redacted]" would be found again and again without end.
        for (size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + kRedacted.size())) {
            text.replace(at, secret.size(), kRedacted);
        }
    }
    // Cutting must come after redacting: a secret split at the cut would no longer match, and its
    // first part would stay readable.
    if (text.size() > 900)
        text.resize(Utf8CutPoint(text, 900));
}
