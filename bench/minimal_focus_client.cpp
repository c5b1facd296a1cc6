// The least a hand-over can cost as a whole process: a Qt core program that connects to the
// single-instance port, writes the line and closes. bench_hand_over_process starts it beside the
// program's own "--focus".
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const quint16 port = argc > 1 ? quint16(QByteArray(argv[1]).toUShort()) : quint16(45123);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000))
        return 1;
    socket.write("FOCUS\n");
    socket.flush();
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(2000);
    return 0;
}
