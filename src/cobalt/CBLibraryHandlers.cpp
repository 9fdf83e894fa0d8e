/*
 * Implements the three command handlers that the page's script reaches through the bridge.
 * BridgeLib covers logging, SQL, settings, controller properties, reachability, exec mode, file
 * IO, downloads and unzipping. BridgeApp answers info-dictionary lookups. BridgeCocoa runs calls
 * from a small allow-listed class table on objects kept under text handles. Each constructor
 * registers selectors with addMethod; their lambdas read arguments as text and answer a named
 * callback through answerText, answerInteger or answerRawText. Script paths pass through confined
 * or confinedFolder before any IO, writes go through a held folder, and asynchronous answers hold
 * the handler only weakly, so a handler gone before completion answers nothing.
 */
#include "cobalt/CBLibraryHandlers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "cobalt/CBAsyncCommand.h"
#include "cobalt/CBCodecs.h"
#include "cobalt/CBController.h"
#include "cobalt/CBDatabase.h"
#include "cobalt/CBJavascriptBridge.h"
#include "cobalt/CBMadeItems.h"
#include "cobalt/CBPaths.h"
#include "cobalt/CBReachability.h"
#include "cobalt/CBStatementAccount.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FolderBudget.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/URL.h"
#include "platform/runloop/Clock.h"
#include "platform/ui/Device.h"

namespace cobalt {
namespace {

namespace fs = std::filesystem;

// The text answered in place of a value for null values, missing info-dictionary keys, unknown
// handles, files that read no data and load paths that were refused.
constexpr const char* kNullDescription = "(null)";

// The BridgeLib page object. Every argument it quotes into a command is escaped; the mode of
// setExecMode goes as a number.
constexpr const char* kStandardScript = R"(var BridgeLib=function(){var self={};function q(v){return "\""+cbEscapeArgument(v)+"\"";}
self.getLocalFileBaseURL=function(){return "%@";};
self.log=function(t){sendCommand("log:"+q(t)+";");};
self.sqlExecute=function(s){sendCommand("sqlExecute:"+q(s)+";");};
self.sqlExecuteWithCallback=function(s,cb){sendCommand("sqlExecute:"+q(s)+" callback:"+q(cb)+";");};
self.setSettingBase64String=function(i,b){sendCommand("setSetting:"+q(i)+" base64Data:"+q(b)+";");};
self.setSettingString=function(i,s){sendCommand("setSetting:"+q(i)+" string:"+q(s)+";");};
self.setSettingNumber=function(i,n){sendCommand("setSetting:"+q(i)+" number:"+q(n)+";");};
self.getSettingWithCallback=function(i,cb){sendCommand("getSetting:"+q(i)+" callback:"+q(cb)+";");};
self.setControllerProperty=function(n,v){sendCommand("setControllerProperty:"+q(n)+" value:"+q(v)+";");};
self.getControllerPropertyWithCallback=function(n,cb){sendCommand("getControllerProperty:"+q(n)+" callback:"+q(cb)+";");};
self.getNetworkReachabilityWithCallback=function(u,cb){sendCommand("getNetworkReachabilityForURL:"+q(u)+" callback:"+q(cb)+";");};
self.getExecModeWithCallback=function(cb){sendCommand("getExecModeWithCallback:"+q(cb)+";");};
self.setExecMode=function(m){sendCommand("setExecMode:"+Number(m)+";");};
self.writeFileWithContentsOfURLWithCallback=function(p,u,cb){sendCommand("writeFile:"+q(p)+" withContentsOfURL:"+q(u)+" callback:"+q(cb)+";");};
self.unzipContentsOfURLToFolderWithCallback=function(u,f,cb){sendCommand("unzipContentsOfURL:"+q(u)+" toFolder:"+q(f)+" callback:"+q(cb)+";");};
self.fileWriteString=function(p,s){sendCommand("fileWrite:"+q(p)+" string:"+q(s)+";");};
self.fileWriteBase64String=function(p,b){sendCommand("fileWrite:"+q(p)+" base64String:"+q(b)+";");};
self.unzipFileToFolderWithCallback=function(z,f,cb){sendCommand("unzipFile:"+q(z)+" toFolder:"+q(f)+" callback:"+q(cb)+";");};
self.loadStringFromFileWithCallback=function(p,cb){sendCommand("loadStringFromFile:"+q(p)+" callback:"+q(cb)+";");};
self.loadBase64StringFromFileWithCallback=function(p,cb){sendCommand("loadBase64StringFromFile:"+q(p)+" callback:"+q(cb)+";");};
self.deleteFile=function(p){sendCommand("deleteFile:"+q(p)+";");};
self.getLogContentsWithCallback=function(cb){sendCommand("getLogContentsWithCallback:"+q(cb)+";");};
self.resetLogContents=function(){sendCommand("resetLogContents;");};
self.callback=function(t){sendCommand("callback:"+q(t)+";");};
return self;}();)";

// May be null when no controller exists, so every caller checks it before use.
std::shared_ptr<CBController> controller() { return CBController::existing(); }

// Null when there is no controller or it has no database; the SQL and settings handlers then drop
// the command without answering.
std::shared_ptr<CBDatabase> database() {
    auto c = controller();
    return c ? c->database() : nullptr;
}

// Queues the command on the controller's IO request manager when there is one. Otherwise it
// executes it at once on the calling thread, so its callback may run before the handler method
// returns.
void sendIO(std::shared_ptr<CBAsyncCommand> command) {
    auto c = controller();
    if (c && c->ioRequestManager())
        c->ioRequestManager()->sendAsyncCommand(std::move(command));
    else
        command->execute();
}

// A write that replaces the file `name` in `folder`, a folder its caller holds: the transient
// zip file is always made afresh (see CBIOWriteRequest::requestWithNewFilePath).
std::shared_ptr<CBIOWriteRequest> writeRequest(platform::Folder folder, const std::string& name, platform::Data bytes,
                                               std::shared_ptr<CBCallbackContext> context = nullptr) {
    // Only the exact transient zip path takes the fresh-file flag. For example, folder /a with
    // name b.zip is transient only when /a/b.zip equals CBPaths::transientZipPath(); every other
    // name is written without it.
    const bool transient = folder.folderPath() / name == CBPaths::transientZipPath();
    return CBIOWriteRequest::requestInFolder(std::move(folder), name, std::move(bytes), std::move(context),
                                             transient);
}

// Makes the folders on the way to `folder` and answers it, held: what is written into it goes
// through this handle, never through the path again. Below the engine's counted folders each
// folder made takes a block of the bound on the engine's files: when they do not fit, nothing
// is made. A link or a file at the name of a folder on the way is left alone and the folder is
// not had. Either failure is logged and answers nullopt.
std::optional<platform::Folder> makeFolderWithinBound(const fs::path& folder) {
    // Folders are made, and written into, only inside items the engine made (or new ones).
    if (!CBMadeItems::mayChange(folder, "BridgeLib"))
        return std::nullopt;
    // The budget decides which ancestors are counted (covers) and charges the blocks for folders
    // this call would create.
    auto budget = CBPaths::engineFilesBudget();
    std::uint64_t missing = 0;
    // Walks upward from the target while the budget covers the path and stops at the first folder
    // that already exists. If only A exists of A/B/C, then C and B are missing, so missing = 2 *
    // kBlockBytes.
    for (fs::path at = folder; budget->covers(at); at = at.parent_path()) {
        platform::Error error;
        // With create false, this only checks that the folder is there and held; success means the
        // rest of the chain above already exists.
        if (CBPaths::engineFolder(at, false, &error))
            break;
        // Anything other than "does not exist", such as a link or a file at that name, refuses the
        // whole request before anything is reserved or made.
        if (error.code != ENOENT) {
            platform::logLine("BridgeLib: not a folder of the engine's: " + at.string());
            return std::nullopt;
        }
        // Each missing covered folder costs one fixed block, whatever it will later hold.
        missing += platform::FolderBudget::kBlockBytes;
    }
    // When no folder is missing, nothing is reserved. When the reservation fails, nothing has been
    // made yet, so there is nothing to undo.
    if (missing > 0 && !budget->reserve(missing)) {
        platform::logLine("BridgeLib: no room left for the engine's files: " + folder.string());
        return std::nullopt;
    }
    // The watch is taken before the folders are made, so that what this call makes can be
    // attributed to it once madeNow runs.
    const auto made = CBMadeItems::watch(folder);
    // With create true, this makes the missing chain and returns a handle to the final folder;
    // later writes use this handle rather than the path.
    auto held = CBPaths::engineFolder(folder, true);
    if (!held) {
        // The whole reservation is returned, so a failed make leaves the budget as it was before
        // the call.
        budget->release(missing);
        platform::logLine("BridgeLib: cannot make the folder " + folder.string());
        return std::nullopt;
    }
    // The folder is marked as made only after the handle is held; on any earlier return, nothing
    // is recorded.
    made.madeNow();
    return held;
}

// Maps a script-relative file path under the ads' content. A refusal is logged here, and each
// caller decides how to answer it (0, "(null)" or no answer).
std::optional<fs::path> confined(const std::string& relative) {
    auto path = CBPaths::confinedScriptPath(relative);
    if (!path)
        platform::logLine("BridgeLib: refused path outside the ads' content: " + relative);
    return path;
}

// The folder counterpart of confined, used for unzip destinations.
std::optional<fs::path> confinedFolder(const std::string& relative) {
    auto path = CBPaths::confinedScriptFolder(relative);
    if (!path)
        platform::logLine("BridgeLib: refused folder outside the ads' content: " + relative);
    return path;
}

// Turns any value into the text a callback receives: null gives "(null)", strings pass unchanged,
// data becomes base64, arrays and dictionaries become JSON, and every other type goes through
// CBJSON's number writer.
std::string valueDescription(const platform::Value& value) {
    using Type = platform::Value::Type;
    switch (value.type()) {
    case Type::Null: return kNullDescription;
    case Type::String: return *value.string();
    case Type::Data: return CBBase64::base64StringWithData(*value.data());
    case Type::Array:
    case Type::Dictionary: return CBJSON::stringWithObject(value);
    default: {
        CBJSON writer;
        writer.addNumber(value);
        return writer.string();
    }
    }
}

// ---- The allow-list of calls by name ----

using Object = CBCocoaCommandHandler::Object;
using ObjectMethod = std::function<Object(const Object& self, const std::vector<Object>& arguments)>;

// Every bridged object is a class name from the table paired with a plain value; the methods below
// read only that value.
Object makeObject(std::string className, platform::Value value) {
    return std::make_shared<CBBridgedObject>(CBBridgedObject{std::move(className), std::move(value)});
}

// Wraps text as an NSString object, the form used both for string results and for refusal
// messages.
Object textObject(std::string text) { return makeObject("NSString", platform::Value(std::move(text))); }

// A null object or one whose value is not a string reads as empty text. For example, a number
// argument to stringByAppendingString: contributes nothing.
std::string objectText(const Object& object) {
    return object && object->value.string() ? *object->value.string() : std::string();
}

// Class methods are called with a null self. Instance methods get the bridged object that the
// handle named.
struct ClassEntry {
    std::vector<std::pair<std::string, ObjectMethod>> classMethods;
    std::vector<std::pair<std::string, ObjectMethod>> instanceMethods;
};

// Built once on first use (function-local static) and never changed afterwards. Only the selectors
// listed here can be reached through BridgeCocoa, whatever the script names.
const std::map<std::string, ClassEntry>& classTable() {
    static const std::map<std::string, ClassEntry> table = [] {
        std::map<std::string, ClassEntry> t;
        t["NSString"] = ClassEntry{
            {{"stringWithString:", [](const Object&, const std::vector<Object>& a) {
                  // performSelector has already matched the argument count to the colon count, so
                  // a[0] exists. A non-string argument, which arrives as NSNumber, yields null,
                  // and that null is then bridged as the result.
                  return a[0] && a[0]->value.string() ? textObject(*a[0]->value.string()) : nullptr;
              }}},
            {{"length",
              [](const Object& self, const std::vector<Object>&) {
                  // This counts the bytes of the std::string, so a character encoded in several
                  // bytes counts more than once.
                  return makeObject("NSNumber", platform::Value(static_cast<long long>(objectText(self).size())));
              }},
             {"uppercaseString",
              [](const Object& self, const std::vector<Object>&) {
                  std::string s = objectText(self);
                  // Only ASCII a–z are changed; every other byte, including those of multi-byte
                  // characters, stays as it was. The same holds for lowercaseString below.
                  for (auto& c : s)
                      c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
                  return textObject(s);
              }},
             {"lowercaseString",
              [](const Object& self, const std::vector<Object>&) {
                  std::string s = objectText(self);
                  for (auto& c : s)
                      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                  return textObject(s);
              }},
             {"stringByAppendingString:", [](const Object& self, const std::vector<Object>& a) {
                  // Self and argument are read as text, so either being a non-string makes that
                  // side empty: "ab" + 5 gives "ab".
                  return textObject(objectText(self) + objectText(a[0]));
              }}}};
        // The device object carries an empty value. Its instance methods ignore self and ask the
        // current device each time they are called.
        t["UIDevice"] = ClassEntry{
            {{"currentDevice", [](const Object&, const std::vector<Object>&) { return makeObject("UIDevice", {}); }}},
            {{"model", [](const Object&, const std::vector<Object>&) { return textObject(platform::Device::current().model()); }},
             {"name", [](const Object&, const std::vector<Object>&) { return textObject(platform::Device::current().name()); }},
             {"systemName",
              [](const Object&, const std::vector<Object>&) { return textObject(platform::Device::current().systemName()); }},
             {"systemVersion", [](const Object&, const std::vector<Object>&) {
                  return textObject(platform::Device::current().systemVersion());
              }}}};
        t["NSDate"] = ClassEntry{
            {{"date",
              [](const Object&, const std::vector<Object>&) {
                  // The date object stores the clock's current reading as its value.
                  return makeObject("NSDate", platform::Value(platform::Clock::current().now()));
              }}},
            {{"timeIntervalSince1970", [](const Object& self, const std::vector<Object>&) {
                  // Returns the stored value relabelled as NSNumber, unchanged; a null self gives
                  // a null value.
                  return makeObject("NSNumber", self ? self->value : platform::Value());
              }}}};
        return t;
    }();
    return table;
}

// Linear search by exact selector text. The returned pointer points into the static table, so it
// stays valid for the life of the process.
const ObjectMethod* findMethod(const std::vector<std::pair<std::string, ObjectMethod>>& methods, const std::string& selector) {
    for (const auto& [name, method] : methods)
        if (name == selector)
            return &method;
    return nullptr;
}

// Each colon marks one argument: "length" gives 0, and "stringByAppendingString:" gives 1.
std::size_t argumentCount(const std::string& selector) {
    std::size_t n = 0;
    for (char c : selector)
        n += c == ':';
    return n;
}

} // namespace

// ---- BridgeLib ----

std::shared_ptr<CBStatementAccount> CBStandardCommandHandler::statementAccount() {
    // SQL runs only when there is a page to charge it to. Without a web view, the handlers that
    // need an account drop the statement.
    auto bridge = this->bridge();
    auto view = bridge ? bridge->webView() : nullptr;
    if (!view)
        return nullptr; // no page to charge: nothing is run for it
    // A fresh account replaces the held one when there is none, when it has stopped, or when it
    // belongs to another view. After the refresh, an account that has stopped yields null and the
    // SQL is dropped.
    if (!statements_ || statements_->stopped() || !statements_->isFor(view))
        statements_ = CBStatementAccount::create(view);
    statements_->refresh();
    return statements_->stopped() ? nullptr : statements_;
}

CBStandardCommandHandler::CBStandardCommandHandler() : CBCommandHandler(kName) {
    // The log command is accepted but its text is neither stored nor answered.
    addMethod("log:", [](const Arguments&) {});
    // Runs without a callback; a missing database or account drops the statement silently.
    addMethod("sqlExecute:", [this](const Arguments& a) {
        auto db = database();
        auto account = statementAccount();
        if (db && account)
            db->sendQuery(text(a[0]), {}, nullptr, true, std::move(account));
    });
    addMethod("sqlExecute:callback:", [this](const Arguments& a) {
        auto db = database();
        auto account = statementAccount();
        if (!db || !account)
            return;
        // The pending query holds the handler only weakly, so a handler destroyed before the rows
        // arrive simply answers nothing.
        std::weak_ptr<CBCommandHandler> weak = weak_from_this();
        const std::string callback = text(a[1]);
        db->sendQuery(text(a[0]), {},
                      CBCallbackContext::contextWithCallbackInvocation(
                          [weak, callback](const platform::Value& rows) {
                              if (auto self = std::static_pointer_cast<CBStandardCommandHandler>(weak.lock()))
                                  self->answerText(callback, CBJSON::stringWithObject(rows));
                          },
                          true),
                      true, std::move(account));
    });
    // kind selects the setter: 0 decodes base64 to data, 1 stores text, and 2 parses a number.
    // With a callback, answerPlain is sent once the store reports back; without one, the context
    // stays null.
    auto setSetting = [this](const Arguments& a, int kind, std::optional<std::string> callback) {
        auto db = database();
        if (!db)
            return;
        std::shared_ptr<CBCallbackContext> context;
        if (callback) {
            std::weak_ptr<CBCommandHandler> weak = weak_from_this();
            context = CBCallbackContext::contextWithCallbackInvocation(
                [weak, cb = *callback](const platform::Value&) {
                    if (auto self = std::static_pointer_cast<CBStandardCommandHandler>(weak.lock()))
                        self->answerPlain(cb);
                },
                false);
        }
        const std::string id = text(a[0]);
        // The number form uses strtoll in base 10: "12abc" stores 12, non-numeric text stores 0,
        // and out-of-range text stores LLONG_MAX or LLONG_MIN.
        if (kind == 0)
            db->setRecordData(id, kSettingsTableName, CBBase64::dataWithBase64String(text(a[1])), std::move(context));
        else if (kind == 1)
            db->setRecordString(id, kSettingsTableName, text(a[1]), std::move(context));
        else
            db->setRecordNumber(id, kSettingsTableName, std::strtoll(text(a[1]).c_str(), nullptr, 10),
                                std::move(context));
    };
    // Six selectors share one body. The callback forms take their callback name from the third
    // argument.
    addMethod("setSetting:base64Data:", [setSetting](const Arguments& a) { setSetting(a, 0, std::nullopt); });
    addMethod("setSetting:string:", [setSetting](const Arguments& a) { setSetting(a, 1, std::nullopt); });
    addMethod("setSetting:number:", [setSetting](const Arguments& a) { setSetting(a, 2, std::nullopt); });
    addMethod("setSetting:base64Data:callback:", [setSetting](const Arguments& a) { setSetting(a, 0, text(a[2])); });
    addMethod("setSetting:string:callback:", [setSetting](const Arguments& a) { setSetting(a, 1, text(a[2])); });
    addMethod("setSetting:number:callback:", [setSetting](const Arguments& a) { setSetting(a, 2, text(a[2])); });
    // Reads back one setting by id from main.settings.
    addMethod("getSetting:callback:", [this](const Arguments& a) {
        auto db = database();
        if (!db)
            return;
        std::weak_ptr<CBCommandHandler> weak = weak_from_this();
        const std::string callback = text(a[1]);
        // The id is bound as a query parameter, so script text is never spliced into the SQL.
        db->sendQuery("SELECT data FROM main.settings WHERE id=?", {text(a[0])},
                      CBCallbackContext::contextWithCallbackInvocation(
                          [weak, callback](const platform::Value& rows) {
                              auto self = std::static_pointer_cast<CBStandardCommandHandler>(weak.lock());
                              // Only the first column of the first row is used. When no row
                              // matches, the callback is never answered.
                              const platform::Value* first = rows.at(0) ? rows.at(0)->at(0) : nullptr;
                              if (!self || !first)
                                  return;
                              // Integers answer as integers, and reals are clamped into int64 by
                              // saturatingCast before being answered as integers; every other type
                              // answers as text through valueDescription.
                              if (first->type() == platform::Value::Type::Integer)
                                  self->answerInteger(callback, first->intOr(0));
                              else if (first->type() == platform::Value::Type::Real)
                                  self->answerInteger(
                                      callback, platform::saturatingCast<std::int64_t>(first->doubleOr(0)));
                              else
                                  self->answerText(callback, valueDescription(*first));
                          },
                          true));
    });
    // The value is passed to the controller as the raw argument value, not converted to text.
    addMethod("setControllerProperty:value:", [](const Arguments& a) {
        if (auto c = controller())
            c->setValueForKey(text(a[0]), a[1]);
    });
    addMethod("getControllerProperty:callback:", [this](const Arguments& a) {
        auto c = controller();
        if (!c)
            return;
        // An unknown key answers nothing at all, not "(null)".
        auto value = c->valueForKey(text(a[0]));
        if (!value)
            return;
        answerText(text(a[1]), valueDescription(*value));
    });
    // The reachability object is shared. The host is set only when the URL parses with a non-empty
    // host; otherwise the status answered is for whatever host was set last.
    addMethod("getNetworkReachabilityForURL:callback:", [this](const Arguments& a) {
        auto& reachability = CBReachability::sharedReachability();
        if (auto url = platform::URL::parse(text(a[0])))
            if (auto host = url->host(); host && !host->empty())
                reachability.setHostName(*host);
        answerInteger(text(a[1]), reachability.internetConnectionStatus());
    });
    // Without a bridge there is no answer.
    addMethod("getExecModeWithCallback:", [this](const Arguments& a) {
        if (auto b = bridge())
            answerInteger(text(a[0]), b->execMode());
    });
    addMethod("setExecMode:", [this](const Arguments& a) {
        // The mode arrives as any number the script wrote; it is clamped, never cast raw.
        const double mode = a[0].string() ? std::strtod(a[0].string()->c_str(), nullptr) : a[0].doubleOr(0);
        if (auto b = bridge())
            b->setExecMode(platform::saturatingCast<int>(mode));
    });
    addMethod("writeFile:withContentsOfURL:callback:", [this](const Arguments& a) {
        // A refused path answers 0 at once, and no download starts.
        auto path = confined(text(a[0]));
        if (!path) {
            answerInteger(text(a[2]), 0);
            return;
        }
        platform::Dictionary user;
        // path and callback travel with the connection as its user data and are read back in
        // downloadSucceeded and downloadFailed. The destination folder is made only after the
        // bytes arrive.
        user["path"] = platform::Value(path->string());
        user["callback"] = platform::Value(text(a[2]));
        startDownload(text(a[1]), std::move(user), text(a[2]));
    });
    addMethod("unzipContentsOfURL:toFolder:callback:", [this](const Arguments& a) {
        auto folder = confinedFolder(text(a[1]));
        if (!folder) {
            answerInteger(text(a[2]), 0);
            return;
        }
        platform::Dictionary user;
        // Every unzip-by-URL downloads to the one transient zip path. unzipTo marks the download
        // for unpacking rather than a plain write.
        user["path"] = platform::Value(CBPaths::transientZipPath().string());
        user["callback"] = platform::Value(text(a[2]));
        user["unzipTo"] = platform::Value(folder->string());
        startDownload(text(a[0]), std::move(user), text(a[2]));
    });
    // Neither file-write command has a callback: a refused path or folder is only logged, and the
    // write is dropped.
    auto fileWrite = [](const std::string& relative, platform::Data bytes) {
        auto path = confined(relative);
        auto folder = path ? makeFolderWithinBound(path->parent_path()) : std::nullopt;
        if (!folder)
            return;
        // Only the file name is passed along with the held folder, so the write never resolves the
        // full path again.
        sendIO(writeRequest(std::move(*folder), path->filename().string(), std::move(bytes)));
    };
    addMethod("fileWrite:string:", [fileWrite](const Arguments& a) {
        const std::string s = text(a[1]);
        // The string's bytes are written as they are, with no encoding step.
        fileWrite(text(a[0]), platform::Data(s.begin(), s.end()));
    });
    addMethod("fileWrite:base64String:", [fileWrite](const Arguments& a) {
        fileWrite(text(a[0]), CBBase64::dataWithBase64String(text(a[1])));
    });
    // Both the zip file and the destination folder must be confined. If either is refused, the
    // callback gets 0 and nothing is queued.
    addMethod("unzipFile:toFolder:callback:", [this](const Arguments& a) {
        auto zip = confined(text(a[0]));
        auto folder = confinedFolder(text(a[1]));
        const std::string callback = text(a[2]);
        if (!zip || !folder) {
            answerInteger(callback, 0);
            return;
        }
        std::weak_ptr<CBCommandHandler> weak = weak_from_this();
        // The callback gets 1 only when the unzip reports a true boolean; anything else, including
        // a non-boolean value, gives 0.
        sendIO(CBIOUnzipRequest::requestWithSourceZipFilePath(
            zip->string(), folder->string(),
            CBCallbackContext::contextWithCallbackInvocation(
                [weak, callback](const platform::Value& ok) {
                    if (auto self = std::static_pointer_cast<CBStandardCommandHandler>(weak.lock()))
                        self->answerInteger(callback, ok.boolOr(false) ? 1 : 0);
                },
                true)));
    });
    // Shared by the string and base64 loaders. A refused path answers "(null)" at once, the same
    // text as a read that yields no data.
    auto load = [this](const Arguments& a, bool base64) {
        const std::string callback = text(a[1]);
        auto path = confined(text(a[0]));
        if (!path) {
            answerText(callback, kNullDescription);
            return;
        }
        std::weak_ptr<CBCommandHandler> weak = weak_from_this();
        sendIO(CBIOReadRequest::requestWithPathToRead(
            path->string(),
            CBCallbackContext::contextWithCallbackInvocation(
                [weak, callback, base64](const platform::Value& data) {
                    auto self = std::static_pointer_cast<CBStandardCommandHandler>(weak.lock());
                    if (!self)
                        return;
                    // When the read produced no data, the answer is "(null)". Otherwise the bytes
                    // are answered as base64 or as raw text, depending on the loader.
                    if (!data.data())
                        self->answerText(callback, kNullDescription);
                    else if (base64)
                        self->answerText(callback, CBBase64::base64StringWithData(*data.data()));
                    else
                        self->answerText(callback, std::string(data.data()->begin(), data.data()->end()));
                },
                true),
            true));
    };
    addMethod("loadStringFromFile:callback:", [load](const Arguments& a) { load(a, false); });
    addMethod("loadBase64StringFromFile:callback:", [load](const Arguments& a) { load(a, true); });
    // Deletion has no callback, and a refused path is only logged.
    addMethod("deleteFile:", [](const Arguments& a) {
        if (auto path = confined(text(a[0])))
            sendIO(CBIODeleteRequest::requestWithPathToDelete(path->string()));
    });
    // Passes the script's text straight back to the page through send.
    addMethod("callback:", [this](const Arguments& a) { send(text(a[0])); });
}

// Built once per process, so the local file base URL is read a single time and later changes to it
// are not seen.
std::string CBStandardCommandHandler::bridgeScript() const {
    static const std::string script = [] {
        std::string s = kStandardScript;
        const auto at = s.find("%@");
        // The script holds exactly one "%@", inside getLocalFileBaseURL. It is replaced with the
        // escaped base URL so the URL cannot end the string literal.
        return s.replace(at, 2, platform::escapeScriptString(CBPaths::localFileBaseURL()));
    }();
    return script;
}

void CBStandardCommandHandler::startDownload(const std::string& url, platform::Dictionary userData,
                                             const std::string& callback) {
    // Only http and https URLs are fetched. Any other scheme, or an unparsable URL, is logged and
    // answered with 0.
    auto parsed = platform::URL::parse(url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
        platform::logLine("BridgeLib: refused download of " + url);
        answerInteger(callback, 0);
        return;
    }
    // Needs the handler to be owned by a shared_ptr; the connection gets only a weak delegate, so
    // it does not keep the handler alive.
    auto self = std::static_pointer_cast<CBStandardCommandHandler>(shared_from_this());
    // downloads_ keeps each connection alive until finishDownload removes it.
    downloads_.push_back(CBDownloadConnection::timedConnectionWithURLRequest(
        platform::URLRequest(*parsed), std::weak_ptr<CBDownloadConnectionDelegate>(self),
        platform::Value(std::move(userData)), kDownloadTimeout));
}

void CBStandardCommandHandler::finishDownload(CBDownloadConnection& download) {
    // Removes by identity, so of two downloads of the same URL only the finished one is dropped.
    std::erase_if(downloads_, [&](const auto& d) { return d.get() == &download; });
}

void CBStandardCommandHandler::downloadSucceeded(CBDownloadConnection& download) {
    // finishDownload may drop the last owner of the connection while this method still reads its
    // data and user data, so a reference is held until the method returns.
    auto keep = download.shared_from_this();
    const auto& user = download.userData();
    // A missing path or callback entry reads as empty text.
    const std::string path = user.find("path") ? user.find("path")->stringOr("") : "";
    const std::string callback = user.find("callback") ? user.find("callback")->stringOr("") : "";
    const auto* unzipTo = user.find("unzipTo");
    // The parent folder is made, within the budget, only now. If it cannot be made, the callback
    // gets 0 and the download is dropped.
    auto folder = makeFolderWithinBound(fs::path(path).parent_path());
    if (!folder) {
        answerInteger(callback, 0);
        finishDownload(download);
        return;
    }
    const std::string name = fs::path(path).filename().string();
    std::weak_ptr<CBCommandHandler> weak = weak_from_this();
    auto answer = CBCallbackContext::contextWithCallbackInvocation(
        [weak, callback](const platform::Value& ok) {
            if (auto self = std::static_pointer_cast<CBStandardCommandHandler>(weak.lock()))
                self->answerInteger(callback, ok.boolOr(false) ? 1 : 0);
        },
        true);
    // A plain download is written under its file name in the held folder, and the write's result
    // answers the callback.
    if (!unzipTo) {
        sendIO(writeRequest(std::move(*folder), name, download.receivedData(), std::move(answer)));
    } else {
        // Both go to the IO thread in this order, so the write comes before the unpacking. The
        // transient file lies in the engine's own folder outside Documents; it is made afresh,
        // never through a link, and the unpacking removes it. The destination folder is made
        // by the unpacking only when every entry was read whole: a failed one leaves nothing.
        sendIO(CBIOWriteRequest::requestInFolder(std::move(*folder), name, download.receivedData(), nullptr, true));
        // The write above carries no callback, so the script hears only from the unzip, whose
        // result is 1 or 0.
        sendIO(CBIOUnzipRequest::requestWithSourceZipFilePath(path, unzipTo->stringOr(""), std::move(answer)));
    }
    // Runs after both requests are queued; the keep reference above holds the connection until
    // this method returns.
    finishDownload(download);
}

// Every failure answers 0. A download with no callback entry answers an empty callback name.
void CBStandardCommandHandler::downloadFailed(CBDownloadConnection& download) {
    auto keep = download.shared_from_this();
    const auto* callback = download.userData().find("callback");
    answerInteger(callback ? callback->stringOr("") : "", 0);
    finishDownload(download);
}

// A timeout is answered exactly like a failure.
void CBStandardCommandHandler::downloadTimedOut(CBDownloadConnection& download) { downloadFailed(download); }

// ---- BridgeApp ----

CBApplicationCommandHandler::CBApplicationCommandHandler() : CBCommandHandler(kName) {
    // Looks up the main bundle's info dictionary; a missing key answers "(null)".
    addMethod("bridge_infoDictionaryValueForKey:withCallback:", [this](const Arguments& a) {
        auto value = platform::Bundle::main().objectForInfoDictionaryKey(text(a[0]));
        answerText(text(a[1]), value ? valueDescription(*value) : kNullDescription);
    });
}

// ---- BridgeCocoa ----

CBCocoaCommandHandler::CBCocoaCommandHandler() : CBCommandHandler(kName) {
    // Checks only the class methods of the named class, so "NSString" with "length" answers 0.
    addMethod("bridge_class:doesRespondToSelectorNamed:withCallback:", [this](const Arguments& a) {
        answerInteger(text(a[2]), classRespondsToSelector(text(a[0]), text(a[1])) ? 1 : 0);
    });
    // An unknown handle, a null object or a class without that instance method all answer 0.
    addMethod("bridge_object:doesRespondToSelectorNamed:withCallback:", [this](const Arguments& a) {
        auto object = bridgedObjectForKey(text(a[0]));
        bool responds = false;
        if (object && *object) {
            const auto& table = classTable();
            auto it = table.find((*object)->className);
            responds = it != table.end() && findMethod(it->second.instanceMethods, text(a[1]));
        }
        answerInteger(text(a[2]), responds ? 1 : 0);
    });
    addMethod("bridge_performSelector:onClass:withObject:withObject:withCallback:", [this](const Arguments& a) {
        // Each performSelector form sets onClass and passes the object arguments in order. The
        // callback name is always the last argument.
        performSelector(text(a[0]), text(a[1]), true, {a[2], a[3]}, text(a[4]));
    });
    addMethod("bridge_performSelector:onClass:withObject:withCallback:", [this](const Arguments& a) {
        performSelector(text(a[0]), text(a[1]), true, {a[2]}, text(a[3]));
    });
    addMethod("bridge_performSelector:onClass:withCallback:", [this](const Arguments& a) {
        performSelector(text(a[0]), text(a[1]), true, {}, text(a[2]));
    });
    addMethod("bridge_performSelector:onObject:withObject:withObject:withCallback:", [this](const Arguments& a) {
        // In the onObject forms, the target is a handle returned by an earlier answer, not a class
        // name.
        performSelector(text(a[0]), text(a[1]), false, {a[2], a[3]}, text(a[4]));
    });
    addMethod("bridge_performSelector:onObject:withObject:withCallback:", [this](const Arguments& a) {
        performSelector(text(a[0]), text(a[1]), false, {a[2]}, text(a[3]));
    });
    addMethod("bridge_performSelector:onObject:withCallback:", [this](const Arguments& a) {
        performSelector(text(a[0]), text(a[1]), false, {}, text(a[2]));
    });
    // Retain and release change the count on an existing handle; unknown handles are ignored by
    // both.
    addMethod("bridge_releaseObject:", [this](const Arguments& a) { releaseBridgedObjectForKey(text(a[0])); });
    addMethod("bridge_retainObject:", [this](const Arguments& a) { retainBridgedObjectForKey(text(a[0])); });
    addMethod("bridge_valueForObject:withCallback:", [this](const Arguments& a) {
        auto object = bridgedObjectForKey(text(a[0]));
        // Answers the object's description raw. An unknown handle, or a handle bound to a null
        // object, answers "(null)".
        answerRawText(text(a[1]), object ? description(*object) : kNullDescription);
    });
    addMethod("bridge_selectorsForClass:withCallback:", [this](const Arguments& a) {
        platform::Array names;
        for (const auto& name : instanceMethodsOfClass(text(a[0])))
            names.emplace_back(name);
        // A known class answers a JSON array of its instance selectors; for example, "NSDate"
        // answers ["timeIntervalSince1970"]. An unknown class answers the literal null rather than
        // an empty array.
        const bool known = classTable().count(text(a[0])) > 0;
        answerRawText(text(a[1]), known ? CBJSON::stringWithObject(platform::Value(std::move(names))) : "null");
    });
    // Drops every bridged object regardless of its retain count.
    addMethod("removeAllBridgedObjects", [this](const Arguments&) { removeAllBridgedObjects(); });
}

// The key is the prefix followed by the object's address in hex, so the same object always gets
// the same key, and a key is reused only for the same live object or an address reused after a
// release.
std::string CBCocoaCommandHandler::keyForObject(const Object& object) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s0x%llx", kHandlePrefix,
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(object.get())));
    return buffer;
}

// A handle is any text that begins with the prefix; no further check is made here.
bool CBCocoaCommandHandler::isObjectHandle(std::string_view text) { return text.rfind(kHandlePrefix, 0) == 0; }

// Only string values count toward the byte bounds; numbers, dates and devices count as 0 bytes.
std::size_t CBCocoaCommandHandler::objectBytes(const Object& object) {
    return object && object->value.string() ? object->value.string()->size() : 0;
}

void CBCocoaCommandHandler::eraseEntry(std::map<std::string, Entry>::iterator it) {
    // The min keeps the running total from wrapping below zero if the counts ever disagree.
    bridgedBytes_ -= std::min(bridgedBytes_, objectBytes(it->second.object));
    bridgedObjects_.erase(it);
}

std::string CBCocoaCommandHandler::addBridgedObject(const Object& object) {
    // Bridging an object that is already held replaces its entry. This resets its retain count to
    // 1 and recounts its bytes, so they are not counted twice.
    const std::string key = keyForObject(object);
    if (auto it = bridgedObjects_.find(key); it != bridgedObjects_.end())
        eraseEntry(it);
    const std::size_t bytes = objectBytes(object);
    // Three bounds are checked: the number of entries, the size of this one object, and the total
    // bytes held.
    if (bridgedObjects_.size() >= kMaxBridgedObjects || bytes > kMaxObjectBytes ||
        bridgedBytes_ + bytes > kMaxBridgedBytes) {
        platform::logLine("BridgeCocoa: refused object past the script's bound");
        // One refusal object is made lazily and shared, so every refusal answers the same key.
        if (!refusal_)
            refusal_ = textObject(kDoesNotRespond);
        const std::string refusedKey = keyForObject(refusal_);
        // Each refusal re-inserts that entry with a retain count of 1. Its bytes are not added to
        // bridgedBytes_.
        bridgedObjects_[refusedKey] = Entry{refusal_, 1};
        return refusedKey;
    }
    bridgedObjects_[key] = Entry{object, 1};
    bridgedBytes_ += bytes;
    return key;
}

// nullopt means the key is unknown. A present key may still hold a null object, such as a null
// result that was bridged.
std::optional<CBCocoaCommandHandler::Object> CBCocoaCommandHandler::bridgedObjectForKey(const std::string& key) const {
    auto it = bridgedObjects_.find(key);
    if (it == bridgedObjects_.end())
        return std::nullopt;
    return it->second.object;
}

std::optional<unsigned> CBCocoaCommandHandler::retainCountForKey(const std::string& key) const {
    auto it = bridgedObjects_.find(key);
    if (it == bridgedObjects_.end())
        return std::nullopt;
    return it->second.retainCount;
}

// Unknown keys are ignored.
void CBCocoaCommandHandler::retainBridgedObjectForKey(const std::string& key) {
    if (auto it = bridgedObjects_.find(key); it != bridgedObjects_.end())
        ++it->second.retainCount;
}

void CBCocoaCommandHandler::releaseBridgedObjectForKey(const std::string& key) {
    auto it = bridgedObjects_.find(key);
    if (it == bridgedObjects_.end())
        return;
    // At a count of 1 or less, the entry is removed. A handle retained once after bridging needs
    // two releases before it goes.
    if (it->second.retainCount <= 1)
        eraseEntry(it);
    else
        --it->second.retainCount;
}

// Finds the entry by the object's address key, regardless of its retain count.
void CBCocoaCommandHandler::removeBridgedObject(const Object& object) {
    if (auto it = bridgedObjects_.find(keyForObject(object)); it != bridgedObjects_.end())
        eraseEntry(it);
}

// Converts script arguments: text starting with the handle prefix resolves to the bridged object
// (null if unknown), other text becomes NSString, and anything else becomes NSNumber holding the
// raw value.
CBCocoaCommandHandler::Object CBCocoaCommandHandler::valueObjectForObject(const platform::Value& argument) const {
    if (const auto* s = argument.string()) {
        if (isObjectHandle(*s)) {
            auto object = bridgedObjectForKey(*s);
            return object ? *object : nullptr;
        }
        return textObject(*s);
    }
    return makeObject("NSNumber", argument);
}

// Checks only class methods; an unknown class answers false.
bool CBCocoaCommandHandler::classRespondsToSelector(const std::string& className, const std::string& selector) {
    const auto& table = classTable();
    auto it = table.find(className);
    return it != table.end() && findMethod(it->second.classMethods, selector);
}

std::vector<std::string> CBCocoaCommandHandler::instanceMethodsOfClass(const std::string& className) {
    std::vector<std::string> names;
    const auto& table = classTable();
    if (auto it = table.find(className); it != table.end())
        for (const auto& [name, method] : it->second.instanceMethods)
            names.push_back(name);
    return names;
}

// A device object has no value to describe, so it gets fixed text. Null gives "(null)", and
// everything else goes through valueDescription.
std::string CBCocoaCommandHandler::description(const Object& object) {
    if (!object)
        return kNullDescription;
    if (object->className == "UIDevice")
        return "<UIDevice>";
    return valueDescription(object->value);
}

void CBCocoaCommandHandler::performSelector(const std::string& selector, const std::string& target, bool onClass,
                                            const std::vector<platform::Value>& arguments,
                                            const std::optional<std::string>& callback) {
    // Whatever happens, result ends up as an object to bridge. Refusals become text objects, not
    // errors.
    Object result;
    const ObjectMethod* method = nullptr;
    Object self;
    const auto& table = classTable();
    // A class call looks the target up in the table. An object call first resolves the handle, and
    // its stored class name picks the instance methods.
    if (onClass) {
        if (auto it = table.find(target); it != table.end())
            method = findMethod(it->second.classMethods, selector);
    } else if (auto object = bridgedObjectForKey(target); object && *object) {
        self = *object;
        if (auto it = table.find(self->className); it != table.end())
            method = findMethod(it->second.instanceMethods, selector);
    }
    // The checks run in order: unknown method, more than two arguments, then a colon-count
    // mismatch. For example, "stringByAppendingString:" through the onObject form with no argument
    // has 1 colon against 0 arguments, so it answers kDoesNotRespond.
    if (!method) {
        result = textObject(kDoesNotRespond);
    } else if (arguments.size() > 2) {
        result = textObject(kTooManyArguments);
    } else if (argumentCount(selector) != arguments.size()) {
        result = textObject(kDoesNotRespond);
    } else {
        std::vector<Object> objects;
        for (const auto& argument : arguments)
            objects.push_back(valueObjectForObject(argument));
        // A text result is at most the sum of its inputs; inputs within the bound keep any
        // result within twice of it, and a result past the bound is refused below.
        const bool oversized = objectBytes(self) > kMaxObjectBytes ||
                               std::any_of(objects.begin(), objects.end(),
                                           [](const Object& o) { return objectBytes(o) > kMaxObjectBytes; });
        result = oversized ? textObject(kDoesNotRespond) : (*method)(self, objects);
    }
    // Without a callback, the result is dropped and never bridged.
    if (!callback)
        return;
    // Every result, including null and refusal text, is stored and answered by its handle. The
    // script reads it through bridge_valueForObject and must release it.
    answerText(*callback, addBridgedObject(result));
}

} // namespace cobalt
