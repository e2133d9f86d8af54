// store check and store stats of a server's store in a build without
// libpq (FPW_WITH_POSTGRESQL=OFF), where no such store opens.
#include "store/postgres/postgres_store.h"

namespace {

const char NOT_BUILT[] = "this fpbatch was built without PostgreSQL stores (FPW_WITH_POSTGRESQL=OFF)";

} // namespace

bool check_postgres_store(const std::string&, ServerCheck&, std::string& error)
{
    error = NOT_BUILT;
    return false;
}

bool postgres_store_stats(const std::string&, ServerStats&, std::string& error)
{
    error = NOT_BUILT;
    return false;
}
