// Which kind of store a --db location names, and how it may be shown.
#pragma once

#include <string>

// True for postgresql://... and postgres://... locations (libpq connection
// URIs); anything else is the path of an SQLite file.
bool is_postgres_location(const std::string& location);

// A PostgreSQL location as it may be shown: without a password, whether
// written as user:password@ or as a password=... parameter.
std::string shown_postgres_location(const std::string& location);

// Any location as it may be shown: a PostgreSQL one without its password,
// a file's path as it is.
std::string shown_location(const std::string& location);
