// The page interface: injected at document creation into the main frame of every page, local or
// remote, before the page's own scripts. It defines the frozen global `window.quendra` with
// invoke(name, args) -> Promise, listen(event, handler) -> Promise<unlisten> and
// emit(event, payload) -> Promise, emitTo(window, event, payload), urlDeFichero(path) -> the address
// that reads a local file the page was handed, and one object per family of
// the shell's own operations (quendra.ventana.titulo(), quendra.menu.nuevo({...})...). The native
// side decides who may call what from the page's window and the address the engine reports for it;
// nothing here is trusted for that.
//
// The channel's transport is this script's alone: it is taken before any script of the page runs,
// and what the page then finds in its place only passes the native side's messages on. Everything
// this script sends is written by it, field by field, with every field within its bound: the native
// side decodes a whole message on its main thread before anything can refuse it, so an over-long
// call is refused here, before it is sent (and the native side checks again). What the page can
// replace later (prototypes, globals) is taken before it runs.
(function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, 'quendra')) return;
  var real = window.qt && window.qt.webChannelTransport;
  if (!real) return;

  var aplicar = Reflect.apply;
  var enviarReal = real.send;
  var aJson = JSON.stringify;
  var deJson = JSON.parse;
  var esLista = Array.isArray;
  var definir = Object.defineProperty;
  var congelar = Object.freeze;
  var Cadena = String;
  var Promesa = Promise;

  // Bounds of a message's fields, and the texts of their refusals, as the native side has them.
  var L = congelar(/*@LIMITES@*/{});
  var MAL_FORMADA = 'llamada mal formada';

  function texto(v, maximo) {
    return typeof v === 'string' && v.length <= maximo;
  }

  // Operations are named "<family>:<operation>"; commands never have a colon. Read by index, which
  // no script can redefine on a string.
  function esOperacion(nombre) {
    for (var i = 0; i < nombre.length; i++) {
      if (nombre[i] === ':') return true;
    }
    return false;
  }

  // Why the fields of a call of the bridge's `metodo` would be refused, or '' when they fit. `n`
  // is how many there are; a0..a4 are read once by the caller, so what is checked is what is sent.
  function camposRechazados(metodo, n, a0, a1, a2, a3, a4) {
    if (!texto(a0, L.id) || !texto(a1, L.id)) return MAL_FORMADA;
    if (metodo === 'invocar') {
      if (n !== 5 || !texto(a2, L.nombre)) return n !== 5 ? MAL_FORMADA : L.texto_nombre;
      if (a3 !== 'json' && a3 !== 'bytes') return MAL_FORMADA;
      var operacion = esOperacion(a2);
      if (!texto(a4, operacion ? L.argumentos_operacion : L.argumentos_orden)) {
        return 'argumentos no validos para ' + a2 + ': pasan de ' +
          (operacion ? L.medida_operacion : L.medida_orden);
      }
      return '';
    }
    if (metodo === 'escuchar' || metodo === 'dejar_de_escuchar') {
      if (n !== 4) return MAL_FORMADA;
      return texto(a2, L.evento) && texto(a3, L.oyente) ? '' : L.texto_oyente;
    }
    if (metodo === 'emitir') {
      if (n !== 5) return MAL_FORMADA;
      if (!texto(a2, L.evento) || !texto(a3, L.carga_evento)) return L.texto_evento;
      return texto(a4, L.destino) ? '' : L.texto_destino;
    }
    return MAL_FORMADA;
  }

  function numero(v) {
    if (typeof v !== 'number' || v - v !== 0) throw MAL_FORMADA;
    return '' + v;
  }

  // The one text the private transport sends next: what mensaje() wrote last.
  var escrito = null;

  // The channel's messages as this script writes them: its handshake, its idle notes, its signal
  // connections and the calls of the bridge's methods, nothing else.
  function mensaje(datos) {
    var tipo = datos.type;
    var t = '{"type":' + numero(tipo);
    if (tipo === 6) {
      var metodo = datos.method;
      var args = datos.args;
      if (datos.object !== 'quendra' || typeof metodo !== 'string' || !esLista(args)) throw MAL_FORMADA;
      var n = args.length;
      if (n > 5) throw MAL_FORMADA;
      var a0 = args[0], a1 = args[1], a2 = args[2], a3 = args[3], a4 = args[4];
      var rechazo = camposRechazados(metodo, n, a0, a1, a2, a3, a4);
      if (rechazo) throw rechazo;
      t += ',"object":"quendra","method":' + aJson(metodo) + ',"args":[' + aJson(a0) + ',' + aJson(a1) + ',' +
        aJson(a2) + ',' + aJson(a3) + (n === 5 ? ',' + aJson(a4) : '') + ']';
    } else if (tipo === 7 || tipo === 8) {
      if (datos.object !== 'quendra') throw MAL_FORMADA;
      t += ',"object":"quendra","signal":' + numero(datos.signal);
    } else if (tipo !== 3 && tipo !== 4) {
      throw MAL_FORMADA;
    }
    var id = datos.id;
    if (id !== undefined) t += ',"id":' + numero(id);
    escrito = t + '}';
    return escrito;
  }

  var privado = {
    onmessage: null,
    send: function (m) {
      if (escrito === null || m !== escrito) return;
      escrito = null;
      aplicar(enviarReal, real, [m]);
    }
  };
  // The native side's messages reach the channel through here, wherever it looks for whom to hand
  // them to: on the transport itself, or on what the page finds under its name.
  function recibir(m) {
    var f = privado.onmessage;
    if (typeof f === 'function') aplicar(f, privado, [m]);
  }
  real.onmessage = recibir;
  definir(window, 'qt', {
    value: congelar({ webChannelTransport: congelar({ onmessage: recibir }) }),
    writable: false,
    configurable: false,
    enumerable: false
  });

  var QWebChannel = (function (module, exports, JSON) {
    /*@QWEBCHANNEL@*/
    return QWebChannel;
  })(undefined, undefined, congelar({ stringify: mensaje, parse: deJson }));

  // One token per document: replies and listeners of an earlier document of this page are not ours.
  var documento = (window.crypto && window.crypto.getRandomValues)
    ? Array.prototype.map.call(window.crypto.getRandomValues(new Uint32Array(4)), function (n) {
        return n.toString(16);
      }).join('-')
    : String(Math.random()).slice(2) + String(Date.now());
  var siguiente = 1;
  var pendientes = new Map();  // call id -> {resolver, rechazar}
  var oyentes = new Map();     // event name -> Map(listener id -> handler)
  var puente = null;
  var cola = [];

  function enviar(accion) {
    if (puente) accion(); else cola.push(accion);
  }

  function aBase64(bytes) {
    var partes = [];
    for (var i = 0; i < bytes.length; i += 0x8000) {
      partes.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(partes.join(''));
  }

  function deBase64(texto) {
    var binario = atob(texto);
    var bytes = new Uint8Array(binario.length);
    for (var i = 0; i < binario.length; i++) bytes[i] = binario.charCodeAt(i);
    return bytes.buffer;
  }

  // Calls the bridge's `metodo` with this document, a new call id and the fields a, b (and c): a
  // call whose fields do not fit is refused here, and never sent.
  function llamar(metodo, a, b, c) {
    var conC = arguments.length > 3;
    return new Promesa(function (resolver, rechazar) {
      var id = Cadena(siguiente++);
      var campos = conC ? [documento, id, a, b, c] : [documento, id, a, b];
      var rechazo = camposRechazados(metodo, campos.length, documento, id, a, b, c);
      if (rechazo) {
        rechazar(rechazo);
        return;
      }
      pendientes.set(id, { resolver: resolver, rechazar: rechazar });
      enviar(function () {
        try {
          aplicar(puente[metodo], puente, campos);
        } catch (e) {
          escrito = null;
          pendientes.delete(id);
          rechazar(Cadena(e));
        }
      });
    });
  }

  function invoke(nombre, args) {
    var tipo = 'json';
    var carga;
    try {
      if (args instanceof ArrayBuffer) {
        tipo = 'bytes';
        carga = aBase64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        tipo = 'bytes';
        carga = aBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        carga = aJson(args === undefined ? {} : args);
        if (carga === undefined) carga = '{}';
      }
    } catch (e) {
      return Promesa.reject(Cadena(e));
    }
    return llamar('invocar', Cadena(nombre), tipo, carga);
  }

  function listen(evento, manejador) {
    if (typeof manejador !== 'function') return Promesa.reject('listen: handler must be a function');
    evento = Cadena(evento);
    var id = Cadena(siguiente++);
    return llamar('escuchar', evento, id).then(function () {
      if (!oyentes.has(evento)) oyentes.set(evento, new Map());
      oyentes.get(evento).set(id, manejador);
      return function unlisten() {
        var mapa = oyentes.get(evento);
        if (!mapa || !mapa.delete(id)) return Promesa.resolve();
        if (mapa.size === 0) oyentes.delete(evento);
        return llamar('dejar_de_escuchar', evento, id).then(function () {});
      };
    });
  }

  // Callbacks a page hands to the shell's operations (a menu item's action, a tray icon's clicks)
  // travel as {canal: id}; the native side's notices come back to them by that id.
  var canales = new Map();
  function conCanales(valor) {
    if (typeof valor === 'function') {
      var canal = String(siguiente++);
      canales.set(canal, valor);
      return { canal: canal };
    }
    if (Array.isArray(valor)) return valor.map(conCanales);
    if (valor && typeof valor === 'object' && !ArrayBuffer.isView(valor) && !(valor instanceof ArrayBuffer)) {
      var copia = {};
      Object.keys(valor).forEach(function (k) { copia[k] = conCanales(valor[k]); });
      return copia;
    }
    return valor;
  }

  // The shell's own operations by family, `quendra.<family>.<operation>(args)`, every one the build
  // describes; which of them a page may call is decided natively.
  var familias = /*@OPERACIONES@*/{};
  var operaciones = {};
  Object.keys(familias).forEach(function (familia) {
    var funciones = {};
    familias[familia].forEach(function (operacion) {
      funciones[operacion] = function (args) {
        return invoke(familia + ':' + operacion, conCanales(args === undefined ? {} : args));
      };
    });
    operaciones[familia] = Object.freeze(funciones);
  });

  function emitir(evento, carga, ventana) {
    var texto;
    try {
      texto = aJson(carga === undefined ? null : carga);
    } catch (e) {
      return Promesa.reject(Cadena(e));
    }
    return llamar('emitir', Cadena(evento), texto === undefined ? 'null' : texto, ventana).then(function () {});
  }

  function emitTo(ventana, evento, carga) { return emitir(evento, carga, Cadena(ventana)); }
  function emit(evento, carga) { return emitir(evento, carga, ''); }

  // The address through which the page reads a local file it was handed (a chosen file, the
  // clipboard's): each segment of the absolute path percent-encoded.
  function urlDeFichero(ruta) {
    if (typeof ruta !== 'string' || ruta.charAt(0) !== '/') {
      throw new TypeError('se espera una ruta absoluta');
    }
    return 'quendra-fichero://localhost' + ruta.split('/').map(encodeURIComponent).join('/');
  }

  new QWebChannel(privado, function (canal) {
    puente = canal.objects.quendra;
    puente.respuesta.connect(function (doc, id, ok, tipo, valor) {
      if (doc !== documento) return;
      var p = pendientes.get(id);
      if (!p) return;
      pendientes.delete(id);
      if (!ok) { p.rechazar(valor); return; }
      var resultado;
      try {
        resultado = tipo === 'bytes' ? deBase64(valor) : deJson(valor);
      } catch (e) {
        p.rechazar(String(e));
        return;
      }
      p.resolver(resultado);
    });
    puente.evento.connect(function (nombre, carga) {
      var mapa = oyentes.get(nombre);
      if (!mapa) return;
      var valor;
      try { valor = deJson(carga); } catch (e) { return; }
      mapa.forEach(function (manejador, id) {
        try {
          manejador(Object.freeze({ event: nombre, id: Number(id), payload: valor }));
        } catch (e) {
          setTimeout(function () { throw e; });
        }
      });
    });
    puente.aviso.connect(function (doc, canal, carga) {
      if (doc !== documento) return;
      var f = canales.get(canal);
      if (!f) return;
      var valor;
      try { valor = deJson(carga); } catch (e) { return; }
      try { f(valor); } catch (e) { setTimeout(function () { throw e; }); }
    });
    var acciones = cola;
    cola = [];
    acciones.forEach(function (accion) { accion(); });
  });

  Object.defineProperty(window, 'quendra', {
    value: Object.freeze(Object.assign({}, operaciones, {
      invoke: invoke, listen: listen, emit: emit, emitTo: emitTo, urlDeFichero: urlDeFichero
    })),
    writable: false,
    configurable: false,
    enumerable: true
  });
})();
