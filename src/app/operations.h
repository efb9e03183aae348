// app/operations.h
//
// The page's calls by name: one table from operation name to a method of the service (or of the
// app, for what needs the window or the desktop), through an adapter that checks the JSON
// arguments against the method's parameters (count and types, with messages that name the
// argument) and turns the method's result into JSON. Records use their to_json forms; an
// operation that returns nothing gives null.
//
// Arguments: integers must be JSON integers, booleans JSON booleans, texts JSON strings; a list
// parameter takes an array of those, or null for an empty list. A parameter that is a record
// (a task's fields, an item edit, a search request: a struct listing its `Fields()`) takes the
// run of positional arguments named after its fields, each checked and reported as an argument
// of its own; a field the operation names no argument for keeps its default. The page's
// positional arguments stay as they are whatever records the methods take.
//
// Thread-safety: Call may run on any number of threads at once; the table is immutable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "shell/shell.h"

namespace hamlo::app {

shell::CallResult Call(App& app, std::string_view operation, const Json& args);

// Every operation's name, sorted.
std::vector<std::string> OperationNames();

// The page's TypeScript module of every operation's arguments and result
// (frontend/src/api.ts), from this table.
std::string PageApiModule();

// The page's interface of an item (in frontend/src/types.ts), from types::Item's own field list.
std::string PageItemInterface();

}  // namespace hamlo::app
