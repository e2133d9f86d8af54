// A PostgreSQL server of the tests' own: initdb and pg_ctl from Debian's
// postgresql package in a temporary folder, listening on a socket there and
// on 127.0.0.1 at a free port, run by an unprivileged user (the package's
// "postgres" when the tests run as root, which PostgreSQL refuses to be),
// stopped and removed when the object goes.  Its superuser "admin" logs in
// with a password over TCP (scram-sha-256) and without one on the socket.
// A server made with Tls::required takes TCP connections over TLS only,
// with a certificate for 127.0.0.1 and localhost from a test authority of
// its own (ca_certificate()).  A Pooler puts Debian's PgBouncer in
// transaction pooling mode in front of a server; a Standby is a hot standby
// of one, made with pg_basebackup and kept up to date by streaming
// replication.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <libpq-fe.h>

namespace pg_test {

inline constexpr const char ADMIN_PASSWORD[] = "Adm1n-secret-9f3c";

// What a shell command printed and how it ended.
struct Ran {
    int code = -1;
    std::string out, err;
};

inline std::string read_text(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs command with sh, its output and error into files of folder.
inline Ran run_shell(const std::string& command, const std::filesystem::path& folder)
{
    const std::filesystem::path out = folder / "run.out", err = folder / "run.err";
    const std::string line = "(" + command + ") >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
    const int status = std::system(line.c_str());
    Ran r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

inline int free_port()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

enum class Tls { off, required };

class Server {
public:
    // Starts the server; why() says what went wrong when running() is false.
    // A server made with a primary is a hot standby of it (see Standby).
    explicit Server(Tls tls = Tls::off, const Server* primary = nullptr)
    {
        char pattern[] = "/tmp/fpbatch-pg-test-XXXXXX";
        if (!mkdtemp(pattern)) {
            why_ = "no temporary folder";
            return;
        }
        folder_ = pattern;
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("postgres");
            if (!pw) {
                why_ = "running as root, and there is no user 'postgres' to run the server as";
                return;
            }
            as_ = "runuser -u postgres -- ";
            if (chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                why_ = "cannot give the folder to postgres";
                return;
            }
        }
        port_ = free_port();
        {
            std::ofstream pw(folder_ / "pw");
            pw << ADMIN_PASSWORD << "\n";
        }
        const std::string bin = FPW_PG_BINDIR;
        if (primary) {
            // A copy of the primary's data folder, with what a standby needs
            // to follow it (-R: standby.signal and primary_conninfo over its
            // socket), from a checkpoint taken at once; a standby answers
            // reads by default (hot_standby).
            Ran b = run_shell(as_ + quoted(bin + "/pg_basebackup") + " -D " + quoted(data().string()) + " -R -X stream -c fast -h " +
                                  quoted(primary->folder().string()) + " -p " + std::to_string(primary->port()) + " -U admin",
                              "/tmp");
            if (b.code != 0) {
                why_ = "pg_basebackup failed: " + b.err;
                return;
            }
            if (!start()) return;
            running_ = true;
            return;
        }
        Ran r = run_shell("chmod 0644 " + quoted((folder_ / "pw").string()) + " && " + as_ + quoted(bin + "/initdb") +
                              " -D " + quoted(data().string()) + " -U admin --pwfile=" + quoted((folder_ / "pw").string()) +
                              " --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8",
                          "/tmp");
        if (r.code != 0) {
            why_ = "initdb failed: " + r.err;
            return;
        }
        if (tls == Tls::required && !make_tls()) return;
        if (!start()) return;
        running_ = true;
    }
    ~Server()
    {
        if (!folder_.empty()) {
            stop();
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool running() const { return running_; }
    const std::string& why() const { return why_; }
    int port() const { return port_; }
    const std::filesystem::path& folder() const { return folder_; }
    // What runs a command as the server's user ("runuser -u postgres -- "
    // as root, else nothing).
    const std::string& run_as() const { return as_; }
    // The server's log.
    std::string log() const { return read_text(folder_ / "log"); }

    // The authority that signed a TLS server's certificate (PEM).
    std::filesystem::path ca_certificate() const { return folder_ / "ca.crt"; }

    // A URI for user on database over TCP, without a password in it.
    std::string uri(const std::string& user, const std::string& database) const
    {
        return "postgresql://" + user + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
    }

    bool start()
    {
        const std::string bin = FPW_PG_BINDIR;
        Ran r = run_shell(as_ + quoted(bin + "/pg_ctl") + " -D " + quoted(data().string()) + " -w -t 60 -l " +
                              quoted((folder_ / "log").string()) + " -o " + quoted(server_options()) + " start",
                          "/tmp");
        if (r.code != 0) why_ = "pg_ctl start failed: " + r.err + read_text(folder_ / "log");
        return r.code == 0;
    }
    bool stop(const char* mode = "fast")
    {
        const std::string bin = FPW_PG_BINDIR;
        return run_shell(as_ + quoted(bin + "/pg_ctl") + " -D " + quoted(data().string()) + " -w -m " + mode + " stop",
                         "/tmp")
                   .code == 0;
    }
    bool restart()
    {
        const std::string bin = FPW_PG_BINDIR;
        return run_shell(as_ + quoted(bin + "/pg_ctl") + " -D " + quoted(data().string()) + " -w -m fast restart -o " +
                             quoted(server_options()),
                         "/tmp")
                   .code == 0;
    }

    // Runs sql as the superuser over the socket; the error, empty when none.
    std::string admin_sql(const std::string& sql, const std::string& database = "postgres") const
    {
        const std::string conninfo = "host=" + folder_.string() + " port=" + std::to_string(port_) +
                                     " user=admin dbname=" + database;
        PGconn* c = PQconnectdb(conninfo.c_str());
        std::string error;
        if (PQstatus(c) != CONNECTION_OK) {
            error = PQerrorMessage(c);
        } else {
            PGresult* r = PQexec(c, sql.c_str());
            if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
                error = PQresultErrorMessage(r);
            PQclear(r);
        }
        PQfinish(c);
        return error;
    }

    // The first value of the first row of a query, as text.
    std::string admin_value(const std::string& sql, const std::string& database = "postgres") const
    {
        const std::string conninfo = "host=" + folder_.string() + " port=" + std::to_string(port_) +
                                     " user=admin dbname=" + database;
        PGconn* c = PQconnectdb(conninfo.c_str());
        std::string value = "(error)";
        if (PQstatus(c) == CONNECTION_OK) {
            PGresult* r = PQexec(c, sql.c_str());
            if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
            PQclear(r);
        }
        PQfinish(c);
        return value;
    }

private:
    std::filesystem::path data() const { return folder_ / "data"; }

    std::string server_options() const
    {
        std::string o = "-k " + folder_.string() + " -p " + std::to_string(port_) +
                        " -c listen_addresses=127.0.0.1 -c max_connections=60 -c fsync=off";
        if (tls_)
            o += " -c ssl=on -c ssl_cert_file=" + (folder_ / "server.crt").string() +
                 " -c ssl_key_file=" + (folder_ / "server.key").string();
        return o;
    }

    // A test authority and the server's certificate signed by it (made by
    // the server's user, who must own its key), and TCP logins over TLS
    // only.
    bool make_tls()
    {
        const std::string f = quoted(folder_.string());
        {
            std::ofstream ext(folder_ / "server.ext");
            ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        }
        Ran r = run_shell("cd " + f + " && " + as_ +
                              "sh -c 'umask 077 && "
                              "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 "
                              "-subj /CN=fpbatch-test-authority && "
                              "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 && "
                              "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
                              "-extfile server.ext -out server.crt && chmod 0644 ca.crt'",
                          folder_);
        if (r.code != 0) {
            why_ = "making the test certificates failed: " + r.err;
            return false;
        }
        std::ofstream hba(data() / "pg_hba.conf", std::ios::trunc);
        hba << "local all all trust\n"
               "hostssl all all 127.0.0.1/32 scram-sha-256\n"
               "hostnossl all all 127.0.0.1/32 reject\n";
        tls_ = hba.good();
        if (!tls_) why_ = "cannot write pg_hba.conf";
        return tls_;
    }

    std::filesystem::path folder_;
    std::string as_;
    std::string why_;
    int port_ = 0;
    bool running_ = false;
    bool tls_ = false;
};

// Debian's PgBouncer in transaction pooling mode in front of server: run
// by the server's user from a folder of its own, listening on 127.0.0.1 at
// a port of its own, its users and their passwords in a userlist of its
// own (admin's, and those of add_user), every database of the server
// reached through it.  Each pool (a database and a user) holds pool_size
// server connections, fewer than the clients of a test, so that clients
// take turns on the same server connections: a statement that outlives its
// transaction meets the next client's.  Stopped by its process id when the
// object goes.
class Pooler {
public:
    explicit Pooler(const Server& server, int pool_size = 2) : as_(server.run_as())
    {
        char pattern[] = "/tmp/fpbatch-pgbouncer-XXXXXX";
        if (!mkdtemp(pattern)) {
            why_ = "no temporary folder";
            return;
        }
        folder_ = pattern;
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("postgres");
            if (!pw || chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                why_ = "cannot give the folder to postgres";
                return;
            }
        }
        port_ = free_port();
        add_user("admin", ADMIN_PASSWORD);
        {
            std::ofstream ini(folder_ / "pgbouncer.ini");
            ini << "[databases]\n* = host=127.0.0.1 port=" << server.port()
                << "\n[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = " << port_
                << "\nunix_socket_dir =\nauth_type = scram-sha-256\nauth_file = " << (folder_ / "userlist.txt").string()
                << "\npool_mode = transaction\ndefault_pool_size = " << pool_size
                << "\nmax_client_conn = 200\nlogfile = " << (folder_ / "pgbouncer.log").string()
                << "\npidfile = " << (folder_ / "pgbouncer.pid").string() << "\n";
        }
        const Ran r = run_shell(as_ + "/usr/sbin/pgbouncer -d " + quoted((folder_ / "pgbouncer.ini").string()), "/tmp");
        if (r.code != 0) {
            why_ = "pgbouncer failed to start: " + r.err + read_text(folder_ / "pgbouncer.log");
            return;
        }
        const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port_) + " user=admin dbname=postgres password=" +
                                     std::string(ADMIN_PASSWORD) + " connect_timeout=2";
        for (int i = 0; i < 200 && !running_; ++i) {
            running_ = PQping(conninfo.c_str()) == PQPING_OK;
            if (!running_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!running_) why_ = "pgbouncer does not answer: " + read_text(folder_ / "pgbouncer.log");
    }
    ~Pooler()
    {
        if (folder_.empty()) return;
        const pid_t pid = static_cast<pid_t>(std::atol(read_text(folder_ / "pgbouncer.pid").c_str()));
        if (pid > 0 && kill(pid, SIGTERM) == 0)
            for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    Pooler(const Pooler&) = delete;
    Pooler& operator=(const Pooler&) = delete;

    bool running() const { return running_; }
    const std::string& why() const { return why_; }
    int port() const { return port_; }

    // Lets user log in through the pooler with password (which it also
    // gives the server); PgBouncer reads its userlist again for each login.
    void add_user(const std::string& user, const std::string& password)
    {
        std::ofstream list(folder_ / "userlist.txt", std::ios::app);
        list << '"' << user << "\" \"" << password << "\"\n";
    }

    // A URI for user on database through the pooler, without a password.
    std::string uri(const std::string& user, const std::string& database) const
    {
        return "postgresql://" + user + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
    }

private:
    std::filesystem::path folder_;
    std::string as_;
    std::string why_;
    int port_ = 0;
    bool running_ = false;
};

// A hot standby of primary: a Server made from its base backup, on a port
// and in a folder of its own, answering reads only.
class Standby : public Server {
public:
    explicit Standby(const Server& primary) : Server(Tls::off, &primary), primary_(primary) {}

    // Waits until the standby has replayed everything the primary wrote
    // so far; false when it has not within a minute.
    bool caught_up() const
    {
        const std::string target = primary_.admin_value("SELECT pg_current_wal_lsn()");
        for (int i = 0; i < 1200; ++i) {
            if (admin_value("SELECT pg_last_wal_replay_lsn() >= '" + target + "'::pg_lsn") == "t") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    const Server& primary_;
};

// A test suite on a server of its own, started once for the suite, with a
// new database for every test (database_, reached at uri() as "admin").
class ServerTest : public ::testing::Test {
public:
    static inline Server* server = nullptr;

protected:
    static void SetUpTestSuite() { server = new Server; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(server->running()) << server->why();
        static int databases = 0;
        database_ = "t" + std::to_string(++databases);
        ASSERT_EQ(server->admin_sql("CREATE DATABASE " + database_), "");
        setenv("PGPASSWORD", ADMIN_PASSWORD, 1);
    }

    std::string uri() const { return server->uri("admin", database_); }

    std::string database_;
};

} // namespace pg_test
