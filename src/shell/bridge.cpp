/*
 * Builds the text that passes between native code and the pages: the bridge script each page runs,
 * the parsing of the JSON messages that script posts, and the scripts that answer those messages.
 * A page call takes a fresh id in the script's pending map and posts {id, cmd, args|bytes}.
 * parse_page_message reads that message back. Native code answers by evaluating settle_script with
 * the same id, which resolves or rejects the waiting promise. event_script reaches only the
 * handlers a page registered with listen, and every value written into script text goes through
 * script_json.
 */
#include "shell/bridge.h"

#include "base/encoding.h"

#include <array>

namespace shell {

namespace {

// Installs the bridge at most once per page, because the __VELKARO__ check returns early on a
// second run. invoke base64-encodes binary arguments in slices of 0x8000 bytes, which keeps the
// argument count of String.fromCharCode.apply bounded. If posting throws, the pending entry is
// dropped and the promise rejects. The __VELKARO_IPC__ object is the only way back in, through
// settle and dispatch. Both globals are created with defineProperty defaults and frozen, so page
// code cannot replace them.
constexpr std::string_view BRIDGE_TEMPLATE = R"JS((() => {
  if (window.__VELKARO__) return;
  const post = %POST%;
  const label = %LABEL%;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const toBase64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    const message = { id, cmd: String(cmd) };
    if (args instanceof ArrayBuffer) message.bytes = toBase64(new Uint8Array(args));
    else if (ArrayBuffer.isView(args)) message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    else message.args = args === undefined ? {} : args;
    try {
      post(JSON.stringify(message));
    } catch (err) {
      pending.delete(id);
      reject(String(err));
    }
  });
  // The native side sends a page only the events it listens to: it hears
  // of the first handler of an event and of the last one going.
  const tellNative = (cmd, event) => invoke(cmd, { event }).catch((err) => console.error('[bridge]', cmd, err));
  const listen = (event, handler) => {
    const key = String(event);
    if (!listeners.has(key)) {
      listeners.set(key, new Set());
      tellNative('plugin:event|listen', key);
    }
    const entry = { handler };
    listeners.get(key).add(entry);
    return () => {
      const set = listeners.get(key);
      if (!set || !set.delete(entry) || set.size > 0) return;
      listeners.delete(key);
      tellNative('plugin:event|unlisten', key);
    };
  };
  const ipc = {
    settle(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    },
    dispatch(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of [...set]) {
        try { entry.handler({ event, payload }); } catch (err) { console.error('[bridge] listener failed:', err); }
      }
    },
  };
  Object.defineProperty(window, '__VELKARO_IPC__', { value: Object.freeze(ipc) });
  Object.defineProperty(window, '__VELKARO__', {
    value: Object.freeze({
      label,
      invoke,
      listen,
      emit: (event, payload) => invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload }),
      emitTo: (target, event, payload) => invoke('plugin:event|emit_to', { target: String(target), event: String(event), payload: payload === undefined ? null : payload }),
    }),
  });
})();
)JS";

// The search resumes after the inserted text, so replacement text that contains `from` is not
// expanded again. Replacing "a" with "aa" in "a" gives "aa" and then stops.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}


}  // namespace

std::string app_page_url(std::string_view file) {
    std::string url(APP_ORIGIN);
    url += '/';
    url += file;
    return url;
}

std::string url_origin(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    const auto authority_start = scheme_end + 3;
    auto authority_end = url.find_first_of("/?#", authority_start);
    if (authority_end == std::string_view::npos) authority_end = url.size();
    auto authority = url.substr(authority_start, authority_end - authority_start);
    // Any '@' in the authority means userinfo, so such URLs get no origin at all and can never
    // match one.
    if (authority.find('@') != std::string_view::npos) return {};  // no credentials in our origins
    std::string origin(url.substr(0, authority_start));
    for (auto& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char c : authority) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return origin;
}

std::string page_match_pattern(std::string_view url) {
    const std::string origin = url_origin(url);
    if (origin.empty()) return {};
    // A non-empty origin always contains "://", so this offset points at the host.
    const auto host_start = origin.find("://") + 3;
    const auto port = origin.find(':', host_start);
    return origin.substr(0, port) + "/*";
}

bool is_same_origin(std::string_view url, std::string_view origin) {
    const auto found = url_origin(url);
    return !found.empty() && found == url_origin(std::string(origin) + "/");
}

std::string script_json(const base::Json& value) {
    // The dump uses no indentation and keeps non-ASCII characters as UTF-8. Invalid UTF-8 is
    // replaced instead of throwing, so any string can be embedded.
    auto text = value.dump(-1, ' ', false, base::Json::error_handler_t::replace);
    // U+2028/2029 are line breaks to older script parsers; "</" could end a
    // script element if this text were ever placed in HTML.
    replace_all(text, "\xE2\x80\xA8", "\\u2028");
    replace_all(text, "\xE2\x80\xA9", "\\u2029");
    replace_all(text, "</", "<\\/");
    return text;
}

base::Result<PageMessage> parse_page_message(std::string_view text) {
    // Set once any value reaches the depth limit, and it stays set for the rest of the parse.
    bool too_deep = false;
    // The parser itself keeps its own stack; the callback stops it building
    // anything below the limit.
    base::Json message = base::Json::parse(
        text,
        [&](int depth, base::Json::parse_event_t, base::Json&) {
            if (depth >= MAX_PAGE_MESSAGE_DEPTH) too_deep = true;
            // Once too_deep is set, every value below the top level is discarded. Top-level keys
            // such as id and cmd are still kept, even when they come after the deep part.
            return !too_deep || depth <= 1;
        },
        false);
    // With exceptions off, malformed JSON yields a discarded value instead of throwing.
    if (message.is_discarded() || !message.is_object()) return base::fail("bridge message is not a JSON object");
    const auto id = message.find("id");
    const auto cmd = message.find("cmd");
    // The JSON parser stores negative integers and fractions under other number types, so only a
    // non-negative integer id passes here.
    if (id == message.end() || !id->is_number_unsigned()) return base::fail("bridge message without an id");
    if (cmd == message.end() || !cmd->is_string()) return base::fail("bridge message without a command");
    PageMessage out;
    out.id = id->get<std::uint64_t>();
    out.command = cmd->get<std::string>();
    // A refused message keeps its default body. The id and command are still returned so the
    // page's promise can be rejected with the refusal text.
    if (too_deep) {
        out.refusal = "bridge message is nested more than " + std::to_string(MAX_PAGE_MESSAGE_DEPTH) + " levels deep";
        return out;
    }
    // When both keys are present, bytes takes priority over args.
    if (const auto bytes = message.find("bytes"); bytes != message.end()) {
        if (!bytes->is_string()) return base::fail("bridge message with a malformed bytes payload");
        auto decoded = base::base64_decode(bytes->get_ref<const std::string&>());
        if (!decoded) return base::fail("invalid base64 in bytes payload");
        out.body = std::move(decoded).value();
    } else if (const auto args = message.find("args"); args != message.end()) {
        // args may be any JSON type. Rejecting non-object args is left to the command's reader.
        out.body = std::move(*args);
    } else {
        // A message with neither key gets an empty object, matching what the script sends for an
        // undefined argument.
        out.body = base::Json::object();
    }
    return out;
}

// The call does nothing if the bridge is absent, for example after the page navigated away before
// the answer arrived.
std::string settle_script(std::uint64_t id, bool ok, const base::Json& value) {
    return "window.__VELKARO_IPC__&&window.__VELKARO_IPC__.settle(" + std::to_string(id) + "," +
           (ok ? "true" : "false") + "," + script_json(value) + ");";
}

// The event name is JSON-quoted like the payload, so names containing quotes cannot break the
// script.
std::string event_script(std::string_view event, const base::Json& payload) {
    return "window.__VELKARO_IPC__&&window.__VELKARO_IPC__.dispatch(" + script_json(base::Json(std::string(event))) + "," +
           script_json(payload) + ");";
}

std::string bridge_script(std::string_view label, std::string_view post_expression) {
    std::string script(BRIDGE_TEMPLATE);
    // %POST% is replaced before %LABEL%. Because the label is inserted last, a label that contains
    // "%POST%" is left as text.
    replace_all(script, "%POST%", post_expression);
    replace_all(script, "%LABEL%", script_json(base::Json(std::string(label))));
    return script;
}

}  // namespace shell
