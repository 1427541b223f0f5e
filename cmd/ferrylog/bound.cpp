/*
 * Builds the table of names that the page's calls are dispatched on. Each entry forwards to the
 * App method of the same name, except Language, which reports the text language. Every lambda
 * captures app by reference, so the App must outlive the returned Methods and every call still
 * running from it.
 */
#include "cmd/ferrylog/bound.h"

#include <optional>
#include <string>
#include <vector>

#include "core/base/words.h"

namespace ferrylog {

Methods boundMethods(App& app) {
  using Ids = std::optional<std::vector<std::string>>;
  Methods m;
  // The language of the host's texts, "zh" or "en", which the page speaks too.
  m.add("Language", [] { return std::string(core::languageCode(core::language())); });
  m.add("Stats", [&app](std::string name) { return app.Stats(name); });
  m.add("Conversations", [&app](std::string name) { return app.Conversations(name); });
  m.add("ExportSize", [&app](std::string name, Ids ids) { return app.ExportSize(name, ids); });
  m.add("Export", [&app](std::string name, Ids ids) { return app.Export(name, ids); });
  m.add("PickPack", [&app](std::string name) { return app.PickPack(name); });
  m.add("OpenPack", [&app](std::string name, std::string uri) { return app.OpenPack(name, uri); });
  m.add("ImportTo", [&app](std::string name, std::string zip, std::string target) {
    return app.ImportTo(name, zip, target);
  });
  m.add("UndoImport", [&app](std::string name, std::string zip, std::string target) {
    return app.UndoImport(name, zip, target);
  });
  m.add("MoveProjects", [&app]() { return app.MoveProjects(); });
  m.add("PickMoveTarget", [&app](std::string from) { return app.PickMoveTarget(from); });
  m.add("PreviewMove", [&app](std::string from, std::string to, bool historyOnly) {
    return app.PreviewMove(from, to, historyOnly);
  });
  m.add("MoveFolder", [&app](std::string from, std::string to, bool historyOnly) {
    return app.MoveFolder(from, to, historyOnly);
  });
  m.add("UndoMove", [&app](std::string claudeJournal, std::string codexJournal) {
    return app.UndoMove(claudeJournal, codexJournal);
  });
  m.add("UndoById", [&app](std::string name, std::string id) { return app.UndoById(name, id); });
  m.add("Imports", [&app](std::string name) { return app.Imports(name); });
  // CancelJob, CloseWindow and Reveal return nothing. Their callers get only the fact that the
  // call finished.
  m.add("CancelJob", [&app] { app.CancelJob(); });
  m.add("CloseWindow", [&app] { app.CloseWindow(); });
  m.add("PickFolder", [&app](std::string current) { return app.PickFolder(current); });
  m.add("Reveal", [&app](std::string path) { app.Reveal(path); });
  return m;
}

}  // namespace ferrylog
