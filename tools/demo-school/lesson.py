"""The lesson of the demo school: the room description, the demo participants (ketu-rtc-peer
processes as teacher and classmates), the steps the classroom page carries out, what the page
reports back, and the classroom services' records (tickets, terminal information).

Steps reach the page through a long poll (/pwroom/api/lesson/next); the page reports every
reply and every page function the client called (/pwroom/api/lesson/report).
"""

import copy
import json
import os
import shutil
import subprocess
import threading
import time

TEACHER = {"id": 9001, "seatNo": 0, "username": "李老师", "pattern": "smpte"}
CLASSMATES = [
    {"id": 9101, "seatNo": 2, "username": "王小明", "pattern": "ball"},
    {"id": 9102, "seatNo": 3, "username": "陈小红", "pattern": "pinwheel"},
]
# Joins during the lesson, by the step "addStudent".
LATE_CLASSMATE = {"id": 9103, "seatNo": 4, "username": "赵小刚", "pattern": "colors"}
FIRST_STUDENT_UID = 80001

PROBLEM_TYPES = [
    {"id": 1, "cnContent": "听不到老师声音"},
    {"id": 2, "cnContent": "看不到老师视频"},
    {"id": 3, "cnContent": "课件加载不出来"},
    {"id": 4, "cnContent": "其他问题"},
]
# Ticket states of the help service: 0 submitted, 1 being handled, 4 done.
TICKET_STATES = (0, 1, 2, 3, 4)

# Access nodes on loopback: every 127.0.0.x answers pings on Linux.
ENTRY_POINTS = {"CN": ["127.0.0.2", "127.0.0.3", "127.0.0.4"], "FGN": ["127.0.0.5"]}
NODE_TYPE = 2
EP_LIST_TOKEN = "Qw7tRb2LxZe5NcUa8YpKd3MfHs6Gj1"
APP_ID = "demo-school-app"
QUALITY_HEARTBEAT_MS = 30000

POLL_WAIT_S = 20
PEER_END_S = 10


def now_ms():
    return int(time.time() * 1000)


class Participant:
    """One ketu-rtc-peer: joined at start, fed commands through its control FIFO, its event
    lines kept."""

    def __init__(self, program, folder, channel, person, role):
        self.uid = person["id"]
        self.role = role
        self.name = person["username"]
        self.events = []
        self.lock = threading.Lock()
        self.fifo = os.path.join(folder, "peer-%s-%d.ctl" % (channel, self.uid))
        if os.path.exists(self.fifo):
            os.unlink(self.fifo)
        os.mkfifo(self.fifo, 0o600)
        # Read and write: opening never waits for the peer, and the peer's reads wait for us.
        self.control = os.open(self.fifo, os.O_RDWR)
        self.process = subprocess.Popen(
            [program, "--channel", channel, "--uid", str(self.uid), "--role", role,
             "--volume-interval", "300", "--dual-stream", "--pattern", person["pattern"],
             "--control", self.fifo, "join"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        speakers = set()
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").strip()
            # Volume lines come several times a second: the first of each speaker is kept.
            if line.startswith("volume "):
                speaker = line.split(" volume=")[0]
                if speaker in speakers:
                    continue
                speakers.add(speaker)
            with self.lock:
                self.events.append(line)
        self.process.stdout.close()

    def send(self, command):
        try:
            os.write(self.control, (command + "\n").encode())
            return True
        except OSError:
            return False

    def describe(self):
        with self.lock:
            return {"uid": self.uid, "role": self.role, "name": self.name,
                    "running": self.process.poll() is None, "events": list(self.events)}

    def end(self):
        self.send("quit")
        try:
            self.process.wait(PEER_END_S)
        except subprocess.TimeoutExpired:
            self.process.terminate()
            try:
                self.process.wait(PEER_END_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        os.close(self.control)
        try:
            os.unlink(self.fifo)
        except OSError:
            pass


class Lesson:
    """Everything of the lessons that the school keeps, under one lock."""

    def __init__(self, work_dir, peer_program, clock_offset_ms=0, teacher_pattern=None):
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.work_dir = work_dir
        self.peer_program = peer_program
        self.clock_offset_ms = clock_offset_ms
        self.teacher = dict(TEACHER, pattern=teacher_pattern or TEACHER["pattern"])
        self.participants = {}   # classroom id -> {uid: Participant}
        self.steps = {}          # classroom id -> [step, ...], numbered from 1
        self.reports = []        # what the page reported, in arrival order
        self.tickets = []        # received help tickets: {"classroomId", "ticket", "status"}
        self.terminal_info = []  # {"classroomId", "info"}
        self.node_requests = 0

    # The room.

    def server_time(self):
        return now_ms() + self.clock_offset_ms

    def room_description(self, classroom_id, title, student):
        """The room as the page hands it to the client: the teacher, the student first among
        the students, the classmates, the video line."""
        own = {"id": student["uid"], "seatNo": 1, "username": student["name"]}
        people = [own] + [dict(c) for c in CLASSMATES]
        with self.lock:
            joined = classroom_id in self.participants and \
                LATE_CLASSMATE["id"] in self.participants[classroom_id]
        if joined:
            people.append(dict(LATE_CLASSMATE))
        for person in people:
            person.pop("pattern", None)
        teacher = dict(TEACHER)
        teacher.pop("pattern")
        return {
            "isAutoClass": 1,
            "roomid": classroom_id,
            "title": title,
            "role": 2,
            "userid": student["uid"],
            "username": student["name"],
            # A lesson that began a minute ago: the class clock runs.
            "startTime": self.server_time() - 60000,
            "teacher": teacher,
            "students": people,
            "videoLine": {"sdkType": "AGORA", "appid": APP_ID,
                          "agoraToken": "demo-rtc-" + classroom_id, "tencentSig": "",
                          "tencentMapKey": ""},
        }

    # The demo participants.

    def start_participants(self, classroom_id):
        """Teacher and classmates join the channel of the room (once per classroom)."""
        with self.lock:
            if classroom_id in self.participants or not self.peer_program:
                return
            self.participants[classroom_id] = {}
        for person, role in [(self.teacher, "teacher")] + [(c, "classmate") for c in CLASSMATES]:
            self.add_participant(classroom_id, person, role)

    def add_participant(self, classroom_id, person, role):
        if not self.peer_program:
            return False
        with self.lock:
            present = self.participants.setdefault(classroom_id, {})
            if person["id"] in present:
                return True
        participant = Participant(self.peer_program, self.work_dir, classroom_id, person, role)
        with self.lock:
            self.participants[classroom_id][person["id"]] = participant
        return True

    def participant_command(self, classroom_id, uid, command):
        with self.lock:
            participant = self.participants.get(classroom_id, {}).get(uid)
        return participant is not None and participant.send(command)

    def end_participants(self, classroom_id=None):
        with self.lock:
            ids = [classroom_id] if classroom_id is not None else list(self.participants)
            ending = [p for i in ids for p in self.participants.pop(i, {}).values()]
        for participant in ending:
            participant.end()
        return len(ending)

    # Steps and reports.

    def add_step(self, classroom_id, step):
        with self.changed:
            queue = self.steps.setdefault(classroom_id, [])
            step = dict(step, number=len(queue) + 1)
            queue.append(step)
            self.changed.notify_all()
            return step

    def steps_sent(self, classroom_id):
        with self.changed:
            return len(self.steps.get(classroom_id, []))

    def steps_after(self, classroom_id, after, wait_s=POLL_WAIT_S):
        with self.changed:
            self.changed.wait_for(lambda: len(self.steps.get(classroom_id, [])) > after, wait_s)
            return copy.deepcopy(self.steps.get(classroom_id, [])[after:])

    def add_report(self, report):
        with self.lock:
            report = dict(report, received=now_ms())
            self.reports.append(report)

    # Help tickets and terminal information.

    def add_ticket(self, ticket):
        with self.lock:
            self.tickets.append({"classroomId": str(ticket.get("classroomId", "")),
                                 "ticket": ticket, "status": 0})
            return len(self.tickets)

    def set_ticket_status(self, status):
        with self.lock:
            for ticket in self.tickets:
                ticket["status"] = status

    def ticket_statuses(self, classroom_id):
        with self.lock:
            return [{"status": t["status"], "id": i + 1} for i, t in enumerate(self.tickets)
                    if t["classroomId"] == classroom_id]

    def add_terminal_info(self, classroom_id, info):
        with self.lock:
            self.terminal_info.append({"classroomId": classroom_id, "info": info})

    def state(self):
        with self.lock:
            participants = [p for room in self.participants.values() for p in room.values()]
            state = {"page": copy.deepcopy(self.reports), "tickets": copy.deepcopy(self.tickets),
                     "terminalInfo": copy.deepcopy(self.terminal_info),
                     "steps": copy.deepcopy(self.steps), "nodeRequests": self.node_requests,
                     "clockOffsetMs": self.clock_offset_ms}
        state["participants"] = [p.describe() for p in participants]
        return state


def find_peer_program(explicit, package_from, source_root):
    """ketu-rtc-peer: as given, beside the packaged programs, in the build tree, on the PATH."""
    if explicit:
        return os.path.abspath(explicit) if explicit != "none" else ""
    for folder in (package_from, os.path.join(source_root, "build", "bin")):
        if folder and os.access(os.path.join(folder, "ketu-rtc-peer"), os.X_OK):
            return os.path.abspath(os.path.join(folder, "ketu-rtc-peer"))
    return shutil.which("ketu-rtc-peer") or ""


def decode_local_text(body):
    """The terminal information comes in the client's local 8-bit code page: UTF-8 here, or
    GB18030 from a Chinese Windows locale."""
    for encoding in ("utf-8", "gb18030"):
        try:
            return body.decode(encoding)
        except UnicodeDecodeError:
            continue
    return body.decode("latin-1")


# The lesson script: what the walk (and a person's buttons) does, in order. Each entry is one
# step of the page: a page query (name, data), or one of the page's own steps.
def lesson_script(own_uid):
    return [
        {"do": "enter", "label": "进入教室"},
        {"do": "query", "name": "initCard", "label": "卡片", "data": [
            {"uid": own_uid, "totalPoint": 3, "cardId": 1,
             "cardList": [{"id": 1, "score": 1, "count": 3}]}]},
        {"do": "addStudent", "label": "同学加入"},
        {"do": "query", "name": "sendCard", "label": "老师发卡", "data": {"data": [
            {"uid": own_uid, "totalPoint": 4, "cardId": 2,
             "cardList": [{"id": 1, "score": 1, "count": 3}, {"id": 2, "score": 1, "count": 1}]}]}},
        {"do": "query", "name": "clientTips", "label": "提示 1",
         "data": {"text": "老师给你发了一张卡片", "type": "success"}},
        {"do": "query", "name": "clientTips", "label": "提示 2",
         "data": {"text": "网络不太稳定", "type": "warning"}},
        {"do": "query", "name": "clientTips", "label": "提示 3",
         "data": {"text": "摄像头打开失败", "type": "error"}},
        {"do": "query", "name": "clientToast", "label": "老师邀请", "data": {
            "title": "提示", "text": "老师邀请你上台回答问题", "type": "card", "duration": 20000,
            "button": ["拒绝", "接受"]}},
        {"do": "query", "name": "camera", "label": "老师关摄像头",
         "data": [{"uid": TEACHER["id"], "role": 1, "action": "close"}]},
        {"do": "query", "name": "camera", "label": "老师开摄像头",
         "data": [{"uid": TEACHER["id"], "role": 1, "action": "open"}]},
        {"do": "query", "name": "microphone", "label": "同学静音",
         "data": [{"uid": CLASSMATES[0]["id"], "role": 2, "action": "close"}]},
        {"do": "query", "name": "clientConfirm", "label": "确认框",
         "data": {"text": "老师请你打开摄像头", "button": ["打开", "取消"]}},
        {"do": "query", "name": "showHelp", "data": None, "label": "求助"},
        {"do": "exit", "label": "下课"},
    ]


def classroom_script(classroom_id):
    """The classroom page's script (the page's own HTML is in demo_school.py)."""
    return """
var classroomId = %s;
var room = null, stepsDone = 0;
// Shown in their own panels, not in the list: the client sends these every few seconds.
var panelled = {indicateAudio: 'audio', classroomSystemQuality: 'quality'};
function report(kind, name, data) {
  post(kind, name, data);
  if (kind === 'received' && panelled[name]) return;
  var line = document.createElement('li');
  line.textContent = kind + ' ' + name + (data === undefined ? '' : ' ' + shorten(data));
  var log = document.getElementById('log');
  log.insertBefore(line, log.firstChild);
  while (log.childNodes.length > 12) log.removeChild(log.lastChild);
}
function post(kind, name, data) {
  fetch('/pwroom/api/lesson/report', {method: 'POST', credentials: 'same-origin',
    headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({classroomId: classroomId, kind: kind, name: name,
                          data: data === undefined ? null : data})});
}
function shorten(value) {
  var text = typeof value === 'string' ? value : JSON.stringify(value);
  return text.length > 90 ? text.substring(0, 87) + '...' : text;
}
function show(id, text) { var e = document.getElementById(id); if (e) e.textContent = text; }
// The client runs bridge.NAME(ARGUMENT) with a JSON text as the argument.
window.bridge = {};
['enterRoomSuccess', 'nativeDispatcherResult', 'indicateAudio', 'classroomSystemQuality',
 'error', 'clientToClassroom', 'imageDataCallBack'].forEach(function (name) {
  window.bridge[name] = function (value) {
    if (name === 'nativeDispatcherResult') show('node', value.success === 1 ?
        value.ip + ' · ' + value.delay + ' ms' : '选择失败');
    if (name === 'classroomSystemQuality') show('quality', shorten(value));
    if (name === 'indicateAudio') show('audio', shorten(value));
    report('received', name, value);
  };
});
function query(name, data, done) {
  var request = data === null || data === undefined ? name : name + ':' + JSON.stringify(data);
  if (typeof window.cefQuery !== 'function') { report('failed', name, {code: 0}); return; }
  // A failed query (an error in the client's handling) is reported as such, not as a reply.
  window.cefQuery({request: request,
    onSuccess: function (reply) { report('reply', name, reply); if (done) done(reply); },
    onFailure: function (code, message) {
      report('failed', name, {code: code, message: message}); if (done) done(null); }});
}
function rect(id) {
  var r = document.getElementById(id).getBoundingClientRect();
  return {x: r.left, y: r.top, width: r.width, height: r.height,
          ox: r.left, oy: r.top, owidth: r.width, oheight: r.height};
}
var steps = {
  enter: function (step, done) {
    query('getAppEnv', null, function () {
      var user = rect('seat-self');
      user.uid = room.userid; user.role = 2; user.username = room.username;
      user.camera = true; user.microphone = true; user.seatNo = 1;
      var entry = rect('board');
      entry.uid = room.userid; entry.role = 2; entry.channel = room.roomid;
      entry.videoLine = room.videoLine; entry.users = [user];
      query('enterRoom', entry, function () {
        query('enterNativeRoom', room, done);
      });
    });
  },
  addStudent: function (step, done) {
    // The school has the late classmate join the channel first.
    fetch('/pwroom/api/room?classroomId=' + encodeURIComponent(classroomId) + '&late=1',
          {credentials: 'same-origin'}).then(function (r) { return r.json(); })
      .then(function (late) { query('addStudent', late.user, done); }, function () { done(); });
  },
  query: function (step, done) { query(step.name, step.data, done); },
  exit: function (step, done) { query('returnToList', null, done); }
};
function run(step, done) {
  show('step', step.label || step.name || step['do']);
  report('step', step['do'], step);
  (steps[step['do']] || function (s, d) { d(); })(step, function () { done(); });
}
// Steps of the lesson come from the school one after another (the test or the walk sends them).
function poll() {
  fetch('/pwroom/api/lesson/next?classroomId=' + encodeURIComponent(classroomId) +
        '&after=' + stepsDone, {credentials: 'same-origin'})
    .then(function (r) { return r.json(); })
    .then(function (list) {
      var next = function () {
        if (!list.length) { poll(); return; }
        var step = list.shift();
        stepsDone = step.number;
        // Queries that wait for the student (a confirmation box, a retained tip) do not hold
        // the steps after them.
        var waiting = step['do'] === 'query' &&
            (step.name === 'clientConfirm' || step.name === 'clientToast');
        run(step, waiting ? function () {} : next);
        if (waiting) next();
      };
      next();
    }, function () { setTimeout(poll, 1000); });
}
fetch('/pwroom/api/room?classroomId=' + encodeURIComponent(classroomId),
      {credentials: 'same-origin'}).then(function (r) { return r.json(); })
  .then(function (description) {
    // A page of a classroom that had a lesson before (the program restarted) takes only the
    // steps sent from now on.
    stepsDone = description.stepsSent || 0;
    delete description.stepsSent;
    room = description;
    show('teacher', room.teacher.username);
    show('classmates', room.students.map(function (s) { return s.username; }).join('、'));
    report('ready', 'classroom', {userid: room.userid, inClient: typeof window.cefQuery === 'function'});
    document.querySelectorAll('button[data-step]').forEach(function (button) {
      button.onclick = function () {
        fetch('/pwroom/api/lesson/step', {method: 'POST', credentials: 'same-origin',
          headers: {'Content-Type': 'application/json'},
          body: JSON.stringify({classroomId: classroomId, index: +button.dataset.step})});
      };
    });
    poll();
  });
""" % json.dumps(classroom_id)
