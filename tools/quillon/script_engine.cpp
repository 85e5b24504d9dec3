// The script host on Duktape.
//
// Duktape reports errors with longjmp. Two rules keep that apart from C++:
//  - a native function of the engine holds no C++ object with a destructor while it calls
//    anything that may throw a script error; host work runs in hostCall(), a noexcept frame
//    that catches every C++ exception and pushes its outcome inside duk_safe_call, so neither
//    a C++ exception nor a longjmp ever leaves it;
//  - the native function raises the script error (duk_throw) only after hostCall returned.
#include <duktape.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "host/errtext.h"
#include "host/moobjects.h"
#include "host/registry.h"
#include "tools/quillon/modulehost.h"
#include "tools/quillon/script.h"
#include "tools/quillon/script_text.h"

namespace fs = std::filesystem;

namespace quillon {
namespace {

using script::cesu8ToUtf8;
using script::fromCesu8;
using script::toCesu8;
using script::utf8ToCesu8;

// Hidden symbols cannot be reached from script code.
#define QK_CLASS DUK_HIDDEN_SYMBOL("quillonClass")
#define QK_METHOD DUK_HIDDEN_SYMBOL("quillonMethod")
// Heap stash: the file of the script running now, the base of relative load() paths.
const char* const kStashFile = "quillonFile";

// What the native functions share; lives in runScriptFile's frame, outside every longjmp.
struct Session {
    std::FILE* out = stdout;
    iastring logSource;  // source-file name of the script's log lines
    bool exitRequested = false;
    int exitCode = 0;
};

Session& session(duk_context* ctx) {
    duk_memory_functions funcs;
    duk_get_memory_functions(ctx, &funcs);
    return *static_cast<Session*>(funcs.udata);
}

// An error the host raises with a JavaScript error name of its own choosing.
class CScriptError : public std::runtime_error {
public:
    CScriptError(const char* name, const std::string& text) : std::runtime_error(text), m_name(name) {}
    const char* name() const { return m_name; }

private:
    const char* m_name;
};

// The result of host work in engine text: a string, a list of strings, or an error.
struct Outcome {
    bool ok = true;
    bool isList = false;
    std::vector<std::string> values;
    std::string name, message;
};

duk_ret_t pushOutcome(duk_context* ctx, void* udata) {
    const Outcome& o = *static_cast<const Outcome*>(udata);
    if (!o.ok) {
        duk_push_error_object_raw(ctx, DUK_ERR_ERROR, nullptr, 0, "%s", "");
        duk_push_lstring(ctx, o.message.data(), o.message.size());
        duk_put_prop_string(ctx, -2, "message");
        duk_push_lstring(ctx, o.name.data(), o.name.size());
        duk_put_prop_string(ctx, -2, "name");
    } else if (o.isList) {
        duk_push_array(ctx);
        for (std::size_t i = 0; i < o.values.size(); ++i) {
            duk_push_lstring(ctx, o.values[i].data(), o.values[i].size());
            duk_put_prop_index(ctx, -2, duk_uarridx_t(i));
        }
    } else {
        duk_push_lstring(ctx, o.values[0].data(), o.values[0].size());
    }
    return 1;
}

// Runs `work` (returning iastring or iastringlist) and leaves its outcome on the value stack:
// the result, or an Error named for the exception's class with its text as message. Returns
// whether it is a result; on false the caller throws the stack top. The caller reserves
// value-stack room first (duk_require_stack), so nothing here can throw into the engine.
template <class Work>
bool hostCall(duk_context* ctx, Work&& work) noexcept {
    Outcome o;
    try {
        auto r = work();
        if constexpr (std::is_same_v<decltype(r), iastringlist>) {
            o.isList = true;
            for (const auto& s : r) o.values.push_back(toCesu8(s));
        } else {
            o.values.push_back(toCesu8(r));
        }
    } catch (...) {
        o.ok = false;
        try {
            try {
                throw;
            } catch (const CScriptError& e) {
                o.name = e.name();
                o.message = utf8ToCesu8(e.what());
            } catch (...) {
                std::string cls = currentExceptionClass();
                std::string text = describeCurrentException();
                // describeCurrentException gives "<class>: <text>"; the class becomes the name.
                if (text.compare(0, cls.size() + 2, cls + ": ") == 0) text.erase(0, cls.size() + 2);
                o.name = utf8ToCesu8(cls);
                o.message = utf8ToCesu8(text);
            }
        } catch (...) {
            o.name = "Error";
            o.message = "out of memory";
        }
    }
    if (duk_safe_call(ctx, pushOutcome, &o, 0, 1) != DUK_EXEC_SUCCESS) return false;  // its error is on top
    return o.ok;
}

iastring stackText(duk_context* ctx, duk_idx_t idx) {
    duk_size_t len = 0;
    const char* p = duk_get_lstring(ctx, idx, &len);
    return p ? fromCesu8(std::string_view(p, len)) : iastring();
}

// exit() throws this marker; the flag makes every later helper or method call throw it again,
// so a script's catch block cannot carry on past exit(). Errors raised by this host are made
// with the _raw calls and no C source position: a script's stack shows its own lines only.
void throwIfExiting(duk_context* ctx) {
    if (!session(ctx).exitRequested) return;
    duk_push_error_object_raw(ctx, DUK_ERR_ERROR, nullptr, 0, "exit");
    (void)duk_throw(ctx);
}

void writeLine(std::FILE* out, const char* p, std::size_t len) noexcept {
    try {
        std::string line = cesu8ToUtf8(std::string_view(p, len));
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out);
    } catch (...) {
        // Out of memory: the line is lost, and the run goes on.
    }
}

int callerLine(duk_context* ctx) {
    duk_inspect_callstack_entry(ctx, -2);
    int line = 0;
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, -1, "lineNumber");
        line = duk_to_int(ctx, -1);
        duk_pop(ctx);
    }
    duk_pop(ctx);
    return line;
}

// print(...): the arguments as strings, one blank apart, and a line end.
duk_ret_t jsPrint(duk_context* ctx) {
    throwIfExiting(ctx);
    duk_idx_t n = duk_get_top(ctx);
    duk_push_string(ctx, " ");
    duk_insert(ctx, 0);
    duk_join(ctx, n);
    duk_size_t len = 0;
    const char* p = duk_get_lstring(ctx, -1, &len);
    writeLine(session(ctx).out, p, len);
    return 0;
}

iastring logLine(const iastring& source, const iastring& text, int line) {
    CModuleLogBook& book = CMoObjects::getLogBook();
    const iastring oldSource = book.getSourceFile(), oldFunction = book.getFunctionName();
    book.setSourceFile(source);
    book.setFunctionName(u"log");
    try {
        book.log(text, line);
    } catch (...) {
        book.setSourceFile(oldSource);
        book.setFunctionName(oldFunction);
        throw;
    }
    book.setSourceFile(oldSource);
    book.setFunctionName(oldFunction);
    return iastring();
}

// log(text): one log-book line, with the script's name and line.
duk_ret_t jsLog(duk_context* ctx) {
    throwIfExiting(ctx);
    duk_require_stack(ctx, 8);
    int line = callerLine(ctx);
    duk_to_string(ctx, 0);
    if (!hostCall(ctx, [ctx, line] { return logLine(session(ctx).logSource, stackText(ctx, 0), line); }))
        return duk_throw(ctx);
    return 0;
}

// property(name): the host property, "" when it is not set.
duk_ret_t jsProperty(duk_context* ctx) {
    duk_require_string(ctx, 0);
    throwIfExiting(ctx);
    duk_require_stack(ctx, 8);
    if (!hostCall(ctx, [ctx] { return CMoObjects::getPropertyManager().getProperty(stackText(ctx, 0)); }))
        return duk_throw(ctx);
    return 1;
}

// exit([code]): ends the script with that status (0 when omitted).
duk_ret_t jsExit(duk_context* ctx) {
    throwIfExiting(ctx);
    int code = 0;
    if (!duk_is_undefined(ctx, 0)) {
        double d = duk_to_number(ctx, 0);
        if (!(d >= 0 && d <= 255) || d != std::floor(d)) {
            duk_error_raw(ctx, DUK_ERR_RANGE_ERROR, nullptr, 0, "exit code must be a whole number from 0 to 255");
        }
        code = int(d);
    }
    Session& s = session(ctx);
    s.exitRequested = true;
    s.exitCode = code;
    throwIfExiting(ctx);
    return 0;
}

iastring resolveScript(const iastring& current, const iastring& name) {
    fs::path p(toUtf8(name));
    if (p.empty()) throw CScriptError("Error", "load: no script file given");
    if (p.is_relative()) p = fs::path(toUtf8(current)).parent_path() / p;
    return fromUtf8(p.lexically_normal().string());
}

// A script file as engine text.
iastring readScript(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw CScriptError("Error", "cannot read script " + path + ": " + quillon::errnoText(errno));
    std::string bytes;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    int failed = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (failed) throw CScriptError("Error", "cannot read script " + path + ": " + quillon::errnoText(failed));
    return fromUtf8(bytes);
}

// load(file): runs another script in the same global scope. A relative name is taken from
// the folder of the script that calls load().
duk_ret_t jsLoad(duk_context* ctx) {
    duk_require_string(ctx, 0);
    throwIfExiting(ctx);
    duk_require_stack(ctx, 8);
    duk_set_top(ctx, 1);
    duk_push_heap_stash(ctx);                    // 1
    duk_get_prop_string(ctx, 1, kStashFile);     // 2: the calling script's file
    if (!hostCall(ctx, [ctx] { return resolveScript(stackText(ctx, 2), stackText(ctx, 0)); }))
        return duk_throw(ctx);                   // 3: the file to load
    if (!hostCall(ctx, [ctx] { return readScript(toUtf8(stackText(ctx, 3))); })) return duk_throw(ctx);  // 4
    duk_dup(ctx, 3);                             // 5: its name for the compiler
    duk_dup(ctx, 3);
    duk_put_prop_string(ctx, 1, kStashFile);
    duk_int_t rc = duk_pcompile(ctx, DUK_COMPILE_SHEBANG);
    if (rc == DUK_EXEC_SUCCESS) rc = duk_pcall(ctx, 0);
    duk_dup(ctx, 2);
    duk_put_prop_string(ctx, 1, kStashFile);
    if (rc != DUK_EXEC_SUCCESS) return duk_throw(ctx);
    return 0;
}

IModBase& classObject(const iastring& cls) {
    IModBase* obj = CModuleHost::object(cls);
    if (!obj) throw CScriptError("ReferenceError", "class " + toUtf8(cls) + " is not registered");
    return *obj;
}

// Pushes the own properties of the object at `objIdx` as key and value strings (values by
// ToString) above an enumerator; answers the stack index of the first key.
duk_idx_t pushNamedValues(duk_context* ctx, duk_idx_t objIdx) {
    duk_enum(ctx, objIdx, DUK_ENUM_OWN_PROPERTIES_ONLY);
    const duk_idx_t first = duk_get_top(ctx);
    for (;;) {
        duk_require_stack(ctx, 4);
        if (!duk_next(ctx, first - 1, 1)) break;
        duk_to_string(ctx, -2);
        duk_to_string(ctx, -1);
    }
    return first;
}

// The pairs pushNamedValues left from `first` to the stack top.
args_t namedValues(duk_context* ctx, duk_idx_t first, duk_idx_t end) {
    args_t args;
    for (duk_idx_t i = first; i + 1 < end; i += 2) args[stackText(ctx, i)] = stackText(ctx, i + 1);
    return args;
}

iastring callMethod(duk_context* ctx, duk_idx_t first, duk_idx_t end) {
    const iastring cls = stackText(ctx, 0), method = stackText(ctx, 1);
    const args_t args = namedValues(ctx, first, end);
    IModBase& obj = classObject(cls);
    // A step that takes a while shows what runs; its own progress nests below.
    CProgressTask running(&CMoObjects::getGui().progress(), cls + u"." + method, IProgress::NONE, 0, 0);
    return obj.callMemberFunction(method, args);
}

// A method of a class object: one object of named arguments in, the result string out.
duk_ret_t jsMethod(duk_context* ctx) {
    throwIfExiting(ctx);
    if (duk_get_top(ctx) == 0 || duk_is_null_or_undefined(ctx, 0)) {
        duk_set_top(ctx, 0);
        duk_push_bare_object(ctx);
    } else if (!duk_is_object(ctx, 0)) {
        duk_error_raw(ctx, DUK_ERR_TYPE_ERROR, nullptr, 0, "a method takes one object of named arguments, e.g. {name: \"value\"}");
    }
    duk_set_top(ctx, 1);
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, 1, QK_CLASS);
    duk_get_prop_string(ctx, 1, QK_METHOD);
    duk_replace(ctx, 1);  // [args, method, class]
    duk_insert(ctx, 0);   // [class, args, method]
    duk_insert(ctx, 1);   // [class, method, args]
    const duk_idx_t first = pushNamedValues(ctx, 2);  // non-string values by ToString
    const duk_idx_t end = duk_get_top(ctx);
    duk_require_stack(ctx, 8);
    if (!hostCall(ctx, [ctx, first, end] { return callMethod(ctx, first, end); })) return duk_throw(ctx);
    return 1;
}

iastring checkFieldFromScript(duk_context* ctx, duk_idx_t first, duk_idx_t end) {
    const iastring cls = stackText(ctx, 0), value = stackText(ctx, 1);
    const args_t row = namedValues(ctx, first, end);
    IModBase& obj = classObject(cls);
    return checkFieldValue(obj, value, row);
}

// checkField(value[, row]) on a class object: the class's field check of `value`, with the
// other values of its screen row; "" when accepted, else the text of the rejection.
duk_ret_t jsCheckField(duk_context* ctx) {
    throwIfExiting(ctx);
    duk_set_top(ctx, 2);
    if (duk_is_null_or_undefined(ctx, 0)) {
        duk_push_string(ctx, "");
        duk_replace(ctx, 0);
    }
    duk_to_string(ctx, 0);
    if (duk_is_null_or_undefined(ctx, 1)) {
        duk_push_bare_object(ctx);
        duk_replace(ctx, 1);
    } else if (!duk_is_object(ctx, 1)) {
        duk_error_raw(ctx, DUK_ERR_TYPE_ERROR, nullptr, 0, "checkField takes a value and one object of the row's values");
    }
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, 2, QK_CLASS);
    duk_replace(ctx, 2);  // [value, row, class]
    duk_insert(ctx, 0);   // [class, value, row]
    const duk_idx_t first = pushNamedValues(ctx, 2);
    const duk_idx_t end = duk_get_top(ctx);
    duk_require_stack(ctx, 8);
    if (!hostCall(ctx, [ctx, first, end] { return checkFieldFromScript(ctx, first, end); })) return duk_throw(ctx);
    return 1;
}

// [class name, method name] -> a method function on the stack top.
void pushMethod(duk_context* ctx, duk_idx_t classIdx, duk_idx_t nameIdx) {
    duk_push_c_function(ctx, jsMethod, DUK_VARARGS);
    duk_dup(ctx, classIdx);
    duk_put_prop_string(ctx, -2, QK_CLASS);
    duk_dup(ctx, nameIdx);
    duk_put_prop_string(ctx, -2, QK_METHOD);
    duk_push_string(ctx, "name");  // for stack traces
    duk_dup(ctx, nameIdx);
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
}

// Proxy trap: the class's methods and inherited members come from the object; any other
// name is still called, so the class itself answers an unknown name (std::domain_error).
duk_ret_t jsClassGet(duk_context* ctx) {  // (target, key, receiver)
    duk_dup(ctx, 1);
    bool known = duk_has_prop(ctx, 0);
    if (known || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1) || std::strcmp(duk_get_string(ctx, 1), "toJSON") == 0) {
        duk_dup(ctx, 1);
        duk_get_prop(ctx, 0);
        return 1;
    }
    duk_get_prop_string(ctx, 0, QK_CLASS);
    pushMethod(ctx, duk_get_top_index(ctx), 1);
    return 1;
}

iastringlist methodNames(const iastring& cls) {
    IModBase& obj = classObject(cls);
    iastringlist names;
    for (const char* m : obj.memberFunctionNames()) names.push_back(fromUtf8(m));
    return names;
}

// A class's global is an accessor until first use: it then makes the class's object and
// puts the finished object in its place, so a script pays only for the classes it uses.
duk_ret_t jsClassGetter(duk_context* ctx) {
    duk_require_stack(ctx, 16);
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, 0, QK_CLASS);  // 1
    if (!hostCall(ctx, [ctx] { return methodNames(stackText(ctx, 1)); })) return duk_throw(ctx);  // 2
    duk_push_object(ctx);  // 3: the target
    duk_dup(ctx, 1);
    duk_put_prop_string(ctx, 3, QK_CLASS);
    duk_size_t n = duk_get_length(ctx, 2);
    for (duk_size_t i = 0; i < n; ++i) {
        duk_get_prop_index(ctx, 2, duk_uarridx_t(i));  // 4
        pushMethod(ctx, 1, 4);                          // 5
        duk_put_prop(ctx, 3);
    }
    // Every class answers checkField, its field check, unless a script method has the name;
    // it is not enumerable, so the class's own methods are what Object.keys lists.
    if (!duk_has_prop_string(ctx, 3, "checkField")) {
        duk_push_string(ctx, "checkField");
        duk_push_c_function(ctx, jsCheckField, 2);
        duk_dup(ctx, 1);
        duk_put_prop_string(ctx, -2, QK_CLASS);
        duk_def_prop(ctx, 3, DUK_DEFPROP_HAVE_VALUE);
    }
    duk_push_object(ctx);  // 4: handler
    duk_push_c_function(ctx, jsClassGet, 3);
    duk_put_prop_string(ctx, 4, "get");
    duk_push_proxy(ctx, 0);  // 3: the class object
    duk_push_global_object(ctx);
    duk_dup(ctx, 1);
    duk_dup(ctx, 3);
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE |
                              DUK_DEFPROP_SET_CONFIGURABLE);
    duk_pop(ctx);
    return 1;
}

struct Setup {
    const std::vector<std::string>* args;
    const std::vector<std::string>* classes;
    const std::string* file;
};

const duk_function_list_entry kHelpers[] = {
    {"print", jsPrint, DUK_VARARGS}, {"log", jsLog, 1},   {"property", jsProperty, 1},
    {"exit", jsExit, 1},             {"load", jsLoad, 1}, {nullptr, nullptr, 0},
};

duk_ret_t setupGlobals(duk_context* ctx, void* udata) {
    const Setup& s = *static_cast<const Setup*>(udata);
    duk_push_global_object(ctx);
    for (const auto& h : kHelpers) {
        if (!h.key) break;
        duk_push_c_function(ctx, h.value, h.nargs);
        duk_push_string(ctx, "name");  // for stack traces
        duk_push_string(ctx, h.key);
        duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
        duk_put_prop_string(ctx, -2, h.key);
    }
    duk_push_array(ctx);
    for (std::size_t i = 0; i < s.args->size(); ++i) {
        duk_push_lstring(ctx, (*s.args)[i].data(), (*s.args)[i].size());
        duk_put_prop_index(ctx, -2, duk_uarridx_t(i));
    }
    duk_put_prop_string(ctx, -2, "args");
    for (std::size_t i = 0; i < s.classes->size(); ++i) {
        duk_push_lstring(ctx, (*s.classes)[i].data(), (*s.classes)[i].size());
        duk_push_c_function(ctx, jsClassGetter, 0);
        duk_dup(ctx, -2);
        duk_put_prop_string(ctx, -2, QK_CLASS);
        duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE);
    }
    duk_push_heap_stash(ctx);
    duk_push_lstring(ctx, s.file->data(), s.file->size());
    duk_put_prop_string(ctx, -2, kStashFile);
    return 0;
}

struct Source {
    const std::string* text;
    const std::string* name;
};

duk_ret_t runMain(duk_context* ctx, void* udata) {
    const Source& s = *static_cast<const Source*>(udata);
    duk_push_lstring(ctx, s.text->data(), s.text->size());
    duk_push_lstring(ctx, s.name->data(), s.name->size());
    duk_compile(ctx, DUK_COMPILE_SHEBANG);
    duk_call(ctx, 0);
    return 0;
}

[[noreturn]] void fatal(void*, const char* msg) {
    // Reached only for an error outside every protected call: a fault of this host.
    std::fprintf(stderr, "quillon: script engine failure: %s\n", msg ? msg : "");
    std::abort();
}

class CHeap {
public:
    explicit CHeap(Session& s) : m_ctx(duk_create_heap(nullptr, nullptr, nullptr, &s, fatal)) {}
    ~CHeap() {
        if (m_ctx) duk_destroy_heap(m_ctx);
    }
    CHeap(const CHeap&) = delete;
    CHeap& operator=(const CHeap&) = delete;
    duk_context* get() const { return m_ctx; }

private:
    duk_context* m_ctx;
};

}  // namespace

int runScriptFile(const std::string& file, const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    Session session;
    session.out = out;
    std::string source, absolute;
    std::vector<std::string> scriptArgs, classes;
    try {
        source = toCesu8(readScript(file));
        std::error_code ec;
        fs::path abs = fs::absolute(file, ec);
        absolute = utf8ToCesu8((ec ? fs::path(file) : abs).lexically_normal().string());
        session.logSource = fromUtf8(fs::path(file).filename().string());
        for (const auto& a : args) scriptArgs.push_back(utf8ToCesu8(a));
        for (auto* f : CClassRegistry::instance().all()) classes.push_back(toCesu8(f->name()));
    } catch (const std::exception& e) {
        std::fprintf(err, "quillon: %s\n", e.what());
        return 1;
    }
    const std::string name = utf8ToCesu8(file);

    int status = 0;
    {
        CHeap heap(session);
        duk_context* ctx = heap.get();
        if (!ctx) {
            std::fprintf(err, "quillon: cannot create the script engine\n");
            return 1;
        }
        Setup setup{&scriptArgs, &classes, &absolute};
        Source main{&source, &name};
        duk_int_t rc = duk_safe_call(ctx, setupGlobals, &setup, 0, 1);
        if (rc == DUK_EXEC_SUCCESS) {
            duk_pop(ctx);
            rc = duk_safe_call(ctx, runMain, &main, 0, 1);
        }
        // exit() wins even where a script swallowed its marker and ran to the end.
        if (session.exitRequested) {
            status = session.exitCode;
        } else if (rc != DUK_EXEC_SUCCESS) {
            duk_safe_to_stacktrace(ctx, -1);
            std::fprintf(err, "quillon: %s: %s\n", file.c_str(), toUtf8(stackText(ctx, -1)).c_str());
            status = 1;
        }
    }
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "quillon: cannot write the script's output: %s\n", quillon::errnoText(errno).c_str());
        if (status == 0) status = 1;
    }
    return status;
}

}  // namespace quillon
