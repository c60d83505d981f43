// Injected by CefKit at document creation into the main world of every page: the query and
// cancel functions and the action object, over the page channel. See docs/cefkit-page-interface.md.
(function () {
    'use strict';
    if (window.__cefkitInstalled) return;
    Object.defineProperty(window, '__cefkitInstalled', {value: true});

    var QUERY = /*QUERY_FUNCTION*/;
    var CANCEL = /*CANCEL_FUNCTION*/;
    var ACTIONS = /*PAGE_ACTIONS*/;

    // The host object's name, the index of its property "call" and of its signal "replies".
    var HOST = 'cefkitHost';
    var CALL_PROPERTY = /*CALL_PROPERTY*/;
    var REPLIES_SIGNAL = /*REPLIES_SIGNAL*/;

    // The channel client, kept local so that nothing of it shows in the page's globals.
    var client = (function () {
        var module;  // the client exports itself when it sees a "module"; keep the page's alone
/*QWEBCHANNEL_JS*/
        return {QWebChannel: QWebChannel, types: QWebChannelMessageTypes};
    })();

    // This document's token: answers meant for an earlier document are never taken.
    var doc = (function () {
        var bytes = new Uint32Array(4);
        if (window.crypto && window.crypto.getRandomValues) {
            window.crypto.getRandomValues(bytes);
        } else {
            for (var i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 4294967296);
        }
        return Array.prototype.map.call(bytes, function (b) { return b.toString(16); }).join('');
    })();

    var nextId = 1;
    var pending = {};
    var transport = null;
    var callPrefix = null;  // a write of "call" as the channel client would send it, up to the value
    var docNumber = null;  // the library's number for this document, from the announcement
    var outbox = [];
    var flushQueued = false;
    var parse = JSON.parse, stringify = JSON.stringify;
    // Taken now, before any script of the page can replace them.
    var microtask = typeof window.queueMicrotask === 'function'
        ? window.queueMicrotask.bind(window)
        : (function () {
            var then = Promise.prototype.then, resolved = Promise.resolve();
            return function (f) { then.call(resolved, f); };
        })();

    // Calls to the library are property writes, which the channel does not answer; a message is
    // [document number, call, call, ...]. The first call of a task goes at once, as a direct call
    // would (a lone query waits for no microtask checkpoint); the ones after it in the same task
    // go together at the task's end, and so do all the calls made while a batch of answers is
    // taken, so that many queries in flight keep travelling in few messages.
    var holding = false;
    function send(call) {
        outbox.push(call);
        if (docNumber === null || flushQueued) return;
        if (!holding) flush();
        flushQueued = true;
        microtask(endOfTask);
    }

    function endOfTask() {
        flushQueued = false;
        flush();
    }

    function flush() {
        if (docNumber === null || outbox.length === 0) return;
        var calls = outbox;
        outbox = [];
        calls.unshift(docNumber);
        // What the channel client sends for "host.call = calls", without its layers of calls.
        transport.send(callPrefix + stringify(calls) + '}');
    }

    function answer(replyNumber, id, code, data) {
        if (replyNumber !== docNumber) return;
        var query = pending[id];
        if (!query) return;
        // A one-shot query ends with its answer, a persistent one with a failure.
        if (!query.persistent || code !== 0) delete pending[id];
        try {
            if (code === 0) {
                if (typeof query.onSuccess === 'function') query.onSuccess(data);
            } else if (typeof query.onFailure === 'function') {
                query.onFailure(code, data);
            }
        } catch (e) {
            console.error('cefkit: query callback failed: ' + e);
        }
    }

    // The answers ready at once come together, in order: [document, query, code, text, ...].
    function onReplies(text) {
        var list = parse(text);
        holding = list.length > 4;
        try {
            for (var i = 0; i + 3 < list.length; i += 4) answer(list[i], list[i + 1], list[i + 2], list[i + 3]);
        } finally {
            holding = false;
        }
    }

    var tries = 0;
    function connect() {
        var found = window.qt && window.qt.webChannelTransport;
        if (!found) {
            if (++tries < 500) setTimeout(connect, 10);
            else console.error('cefkit: no page channel');
            return;
        }
        transport = found;
        var types = client.types;
        callPrefix = '{"type":' + types.setProperty + ',"object":' + stringify(HOST) + ',"property":' +
            CALL_PROPERTY + ',"value":';
        new client.QWebChannel(transport, function (channel) {
            var host = channel.objects[HOST];
            // The connection makes the host send the signal; its messages are taken below.
            host.replies.connect(onReplies);
            // The announcement: from now on the document before this one is gone.
            host.hello(doc, function (given) {
                docNumber = given;
                flush();
            });
        });
        // The answers go straight to the script, parsed once; every other message goes on to the
        // channel client, which takes it parsed as well.
        var channelMessage = transport.onmessage;
        transport.onmessage = function (message) {
            var data = typeof message.data === 'string' ? parse(message.data) : message.data;
            if (data.type === types.signal && data.signal === REPLIES_SIGNAL && data.object === HOST) {
                onReplies(data.args[0]);
            } else {
                channelMessage({data: data});
            }
        };
    }

    window[QUERY] = function (query) {
        if (!query || typeof query !== 'object') throw new TypeError(QUERY + ': an object is required');
        var request = query.request === undefined || query.request === null ? '' : String(query.request);
        var persistent = !!query.persistent;
        var id = nextId++;
        pending[id] = {onSuccess: query.onSuccess, onFailure: query.onFailure, persistent: persistent};
        send(['query', id, request, persistent]);
        return id;
    };

    window[CANCEL] = function (id) {
        if (!Object.prototype.hasOwnProperty.call(pending, id)) return false;
        delete pending[id];
        send(['cancel', Number(id)]);
        return true;
    };

    if (ACTIONS) {
        var act = function (kind, text, number) {
            send(['action', kind, text, number]);
        };
        var toInt = function (value) {
            var n = Math.trunc(Number(value));
            return isFinite(n) ? n : 0;
        };
        window.cefKit = Object.freeze({
            version: 1,
            screenshot: function () { act('screenshot', '', 0); },
            captureImage: function () { act('captureImage', '', 0); },
            openExternal: function (url) { act('openExternal', String(url), 0); },
            setSystemInfoTimer: function (on) { act('systemInfo', '', on === true ? 1 : toInt(on)); },
            enterClassRoom: function (roomType, url) {
                act('enterClassRoom', url === undefined || url === null ? '' : String(url), toInt(roomType));
            },
            exitClassRoom: function () { act('exitClassRoom', '', 0); }
        });
    }

    connect();
})();
