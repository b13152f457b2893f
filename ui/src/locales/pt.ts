export default {
  title: 'Brimholt2',
  subtitle: 'Iniciador do jogo',
  nav: { register: 'Registar', support: 'Suporte', forum: 'Fórum', home: 'Início', shop: 'Loja' },
  news: { title: 'Notícias', loading: 'A carregar notícias...', error: 'Não foi possível carregar as notícias.', readMore: 'Saber mais', tag: 'Notícias' },
  status: {
    waiting: 'A aguardar...', checking: 'A verificar ficheiros...', downloading: 'A transferir: {{file}}',
    complete: 'Todos os ficheiros estão atualizados!', error: 'Erro: {{message}}', waiting_for_game: 'A aguardar que o jogo feche...',
    verified: 'Todos os ficheiros verificados', launcherUpdate: 'A atualizar o iniciador para a v{{version}}...',
  },
  buttons: {
    play: 'COMEÇAR JOGO', retry: 'TENTAR NOVAMENTE', updating: 'A ATUALIZAR...', settings: 'Definições', repair: 'Reparar',
    discord: 'Discord', website: 'Site', minimize: 'Minimizar', close: 'Fechar',
  },
  tooltip: { multiClient: 'Mantém CTRL + clica para abrir 2 clientes' },
  config: {
    title: 'Definições do jogo', resolution: 'Resolução', windowMode: 'Modo de janela', windowed: 'Em janela', fullscreen: 'Ecrã inteiro',
    brightness: 'Brilho', shadows: 'Sombras', shadowNone: 'Nenhuma', shadowGround: 'Só o chão', shadowAll: 'Todas',
    effects: 'Efeitos', effectsLow: 'Baixos', effectsMedium: 'Médios', effectsHigh: 'Altos', musicVolume: 'Volume da música',
    soundVolume: 'Volume dos sons', language: 'Idioma', save: 'Guardar', cancel: 'Cancelar', loading: 'A carregar definições...',
    hint: 'As alterações aplicam-se no próximo arranque do jogo.', gameRunning: 'Fecha o jogo antes de alterar as definições.',
    saveError: 'Não foi possível guardar as definições.', loadError: 'Não foi possível carregar as definições.',
  },
  language: {
    cz: 'Checo', de: 'Alemão', en: 'Inglês', es: 'Espanhol', fr: 'Francês', gr: 'Grego',
    hu: 'Húngaro', it: 'Italiano', pl: 'Polaco', pt: 'Português', ro: 'Romeno', tr: 'Turco',
  },
  state: { updating: 'A atualizar', checking: 'A verificar', ready: 'Pronto', error: 'Erro', waiting: 'A aguardar' },
};
